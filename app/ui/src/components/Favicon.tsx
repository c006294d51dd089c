import { hostOf } from "../state/bookmarks";

// A site's initial on a colour of its own: nothing is fetched from the site.
export function Favicon({ url, title, size = 16 }: { url: string | null; title: string; size?: number }) {
  const host = hostOf(url).replace(/^www\./, "");
  const letter = (host.match(/[a-z]/i)?.[0] ?? title.match(/\p{L}|\d/u)?.[0] ?? "·").toUpperCase();
  let h = 0;
  for (const c of host || title) h = (h * 31 + c.charCodeAt(0)) % 360;
  return (
    <span
      className="favicon"
      aria-hidden="true"
      style={{ width: size, height: size, fontSize: size * 0.62, background: `hsl(${h} 55% 48%)` }}
    >
      {letter}
    </span>
  );
}
