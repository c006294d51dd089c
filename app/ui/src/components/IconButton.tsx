import type { ReactNode } from "react";

interface Props {
  label: string;
  title?: string;
  onClick: () => void;
  testid?: string;
  disabled?: boolean;
  className?: string;
  pressed?: boolean;
  children: ReactNode;
}

// A square button that shows only an icon; its label is for assistive technology and tests.
export function IconButton({ label, title, onClick, testid, disabled, className, pressed, children }: Props) {
  return (
    <button
      type="button"
      className={`icon-button${className ? ` ${className}` : ""}`}
      aria-label={label}
      aria-pressed={pressed}
      title={title ?? label}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      data-testid={testid}
    >
      {children}
    </button>
  );
}
