// A one-line outcome under the control it is about.
export type Outcome = { ok: boolean; text: string } | null;

export function Message({ outcome, testid }: { outcome: Outcome; testid?: string }) {
  if (!outcome) return null;
  return (
    <p className={`tp-msg${outcome.ok ? " is-ok" : " is-error"}`} role={outcome.ok ? "status" : "alert"} data-testid={testid}>
      {outcome.text}
    </p>
  );
}

export const when = (ms: number) => new Date(ms).toLocaleString();
export const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
