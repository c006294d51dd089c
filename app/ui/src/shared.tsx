import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

// Renders the application of a document into its mount element.
export function mount(elementId: string, app: ReactNode): void {
  const element = document.getElementById(elementId);
  if (element) createRoot(element).render(<StrictMode>{app}</StrictMode>);
}
