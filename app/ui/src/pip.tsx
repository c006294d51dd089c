import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MiniPlayer } from "./MiniPlayer";
import "./pip.css";

const root = document.getElementById("pip-root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <MiniPlayer />
    </StrictMode>,
  );
}
