import { IconButton } from "../components/IconButton";

const TestsIcon = () => (
  <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
    <path d="M9 3.5h6M10 3.5v5.2L5 18a1.8 1.8 0 0 0 1.6 2.5h10.8A1.8 1.8 0 0 0 19 18l-5-9.3V3.5" />
    <path d="M7.5 14.5h9" />
  </svg>
);

// The toolbar's switch of the Tests panel.
export function TestsButton({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  return (
    <IconButton label="Tests" title="Tests: projects and saved tests" className={open ? "is-on" : undefined} pressed={open} onClick={onToggle} testid="tests-button">
      <TestsIcon />
    </IconButton>
  );
}
