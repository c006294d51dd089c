// Writes an esbuild bundle's map of about 4.6 MiB (bundle + minify, sources
// content included) for the source-map benchmark: node make-bench-map.mjs OUT.map
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as esbuild from 'esbuild';

const out = process.argv[2];
if (!out) throw new Error('usage: node make-bench-map.mjs OUT.map');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-map-'));
const modules = 243;
const imports = [];
for (let m = 0; m < modules; m++) {
  let body = `import { shared } from './shared.js';\n`;
  for (let f = 0; f < 24; f++) {
    body += `export function handler_${m}_${f}(event, options = {}) {
  const items = (event.items || []).filter((item) => item.enabled && item.score > ${f});
  let total = 0;
  for (const item of items) {
    total += item.price * (options.rate ?? 1.${f % 10}) + shared(item.name, ${m});
  }
  if (total > ${1000 + f}) throw new Error('module ${m} handler ${f}: total ' + total);
  return { id: event.id, total, label: \`\${event.kind}:\${items.length}\` };
}
`;
  }
  fs.writeFileSync(path.join(dir, `m${m}.js`), body);
  imports.push(`import * as m${m} from './m${m}.js';`);
}
fs.writeFileSync(path.join(dir, 'shared.js'), 'export const shared = (n, k) => String(n).length * k;\n');
fs.writeFileSync(path.join(dir, 'entry.js'), imports.join('\n') + `\nglobalThis.all = [${[...Array(modules).keys()].map((m) => `m${m}`).join(',')}];\n`);
const result = await esbuild.build({
  entryPoints: [path.join(dir, 'entry.js')], bundle: true, minify: true, sourcemap: 'external', write: false,
  outfile: path.join(dir, 'out.js'), logLevel: 'silent',
});
const map = result.outputFiles.find((f) => f.path.endsWith('.map')).text;
fs.writeFileSync(out, map);
fs.rmSync(dir, { recursive: true, force: true });
console.log(`${out}: ${map.length} bytes`);
