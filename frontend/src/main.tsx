import { render } from "solid-js/web";
import { installPageErrorHandlers } from "./app/boundary";
import { BOOT_FAILURE_TITLE, showBootFailure } from "./boot/failure";
import { showBootShell } from "./boot/shell";
import { chooseSurface } from "./boot/surface";
import { installTooltips } from "./boot/tooltip";
import "./theme/tokens.css";
import "./styles.css";

async function boot(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) throw new Error("找不到 #root 挂载点");
  const fail = (value: unknown) => showBootFailure(root, BOOT_FAILURE_TITLE, value);
  installPageErrorHandlers(fail);
  try {
    const surface = chooseSurface(window.location.search);
    if (surface === "diagnostics") {
      const { mountDiagnostics } = await import("./pages/diagnostics/mount");
      mountDiagnostics(root);
      installTooltips();
      return;
    }
    if (surface === "pet") {
      const { mountPetWindow } = await import("./pages/pet/PetWindow");
      mountPetWindow(root, window.location.search);
      return;
    }
    showBootShell(root);
    const { App } = await import("./app/App");
    // In the same task as the render: no frame between shows an empty window.
    root.replaceChildren();
    render(() => <App />, root);
    performance.mark?.("kyn:app-rendered");
    installTooltips();
  } catch (err) {
    fail(err);
  }
}

void boot();
