// The recorder of the main window, mounted once beside the pages.
import type { Client } from "../../bridge/client";
import { createRecorder } from "./controller";
import { RecorderHost } from "./RecorderHost";

export function RecorderMount(props: { client: Client; chatSession: () => string; onViewRecordings: () => void }) {
  const recorder = createRecorder({ client: props.client, chatSession: props.chatSession });
  return <RecorderHost recorder={recorder} onViewRecordings={props.onViewRecordings} />;
}
