import { render } from "solid-js/web";
import { defaultClient } from "../../bridge/client";
import { install, resolveLanguage } from "../../i18n/translate";
import { DiagnosticsWindow } from "./DiagnosticsWindow";

// The diagnostics window keeps no state of its own: replies that carry a state are dropped.
export function mountDiagnostics(root: HTMLElement): () => void {
  const client = defaultClient(() => undefined, () => null);
  const translator = install(root, resolveLanguage(undefined));
  // For looking at the page from outside, as the main window's.
  Object.assign(window, { kynPageTranslator: translator });
  const onState = (s: any) => translator.setLanguage(resolveLanguage(s?.settings?.appearance?.language));
  const dispose = render(() => <DiagnosticsWindow client={client} onState={onState} />, root);
  return () => {
    translator.stop();
    dispose();
  };
}
