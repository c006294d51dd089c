import { IconButton } from "../components/IconButton";

const DrawerIcon = () => (
  <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
    <rect x="3.5" y="4.5" width="17" height="15" rx="2.5" />
    <path d="M3.5 13.5h17M7 16.5h4" />
  </svg>
);

// The toolbar's switch of the DevTools drawer.
export function DrawerButton({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  return (
    <IconButton
      label="DevTools drawer"
      title="DevTools: network, console, errors, performance (Ctrl+Shift+J)"
      className={open ? "is-on" : undefined}
      pressed={open}
      onClick={onToggle}
      testid="drawer-button"
    >
      <DrawerIcon />
    </IconButton>
  );
}
