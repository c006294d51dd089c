// Every position of real bundler output, looked up by our decoder (through the
// sourcemap_probe program) and by @jridgewell/trace-mapping, must agree on
// file, line, column and snippet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { minify } from 'terser';
import { TraceMap, FlattenMap, originalPositionFor, sourceContentFor } from '@jridgewell/trace-mapping';

const probe = process.env.SOURCEMAP_PROBE;
const origin = 'http://127.0.0.1:5173';

const sources = {
  'src/app.ts': `import { format, total } from './util';
import { greet } from './strings.js';

interface Order { id: number; items: number[] }

export function render(order: Order): string {
  const sum = total(order.items);
  if (sum < 0) {
    throw new Error('negative total');
  }
  if (order.items.length > 99) {
    throw new RangeError('too many items in order ' + order.id);
  }
  return format(order.id, sum) + ' ' + greet('Zoë');
}

(globalThis as any).render = render;
`,
  'src/util.ts': `export function total(items: number[]): number {
  let s = 0;
  for (const i of items) s += i;
  return s;
}

export const format = (id: number, sum: number) =>
  \`#\${id}: \${sum.toFixed(2)}\`;\r
export class Box<T> {\r
  constructor(public value: T) {}\r
  map<U>(f: (v: T) => U): Box<U> { return new Box(f(this.value)); }\r
}
`,
  'src/strings.js': `// Greetings in a few scripts: ü, 漢字, emoji 🙂
export function greet(name) {
  const parts = ['Grüß', 'dich', name, '🙂'];
  return parts.join(' ');
}
export const unused = () => { console.log('x'); };
`,
  'src/second.ts': `export function second(n: number) {
  if (n > 3) throw new Error('second ' + n);
  return n * 2;
}
(globalThis as any).second = second;
`,
};

let dir;
function setup() {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-sourcemaps-'));
  for (const [name, text] of Object.entries(sources)) {
    fs.mkdirSync(path.join(dir, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
}

async function bundle(entry, out, opts) {
  const result = await esbuild.build({
    entryPoints: [path.join(dir, entry)], bundle: true, outfile: path.join(dir, 'dist', out), write: false,
    format: 'iife', logLevel: 'silent', ...opts,
  });
  const js = result.outputFiles.find((f) => f.path.endsWith('.js')).text;
  const mapFile = result.outputFiles.find((f) => f.path.endsWith('.map'));
  return { js, map: mapFile ? JSON.parse(mapFile.text) : null };
}

// Our snippet lines are cleaned: control characters dropped, 300 characters kept.
function clean(line) {
  const chars = [...line.replace(/[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g, '')];
  return chars.length > 300 ? chars.slice(0, 300).join('') + '…' : chars.join('');
}

function expected(map, line, col) {
  const p = originalPositionFor(map, { line, column: col - 1 });
  if (p.source == null || p.line == null) return null;
  const out = { file: p.source, line: p.line, col: p.column + 1 };
  const content = sourceContentFor(map, p.source);
  if (content != null) {
    const lines = content.split(/\r\n|\r|\n/);
    const snippet = [];
    let start = 0;
    for (let l = Math.max(p.line - 2, 0); l <= p.line; l++) {
      if (l >= lines.length) continue;
      if (!start) start = l + 1;
      snippet.push(clean(lines[l]));
    }
    if (snippet.length) Object.assign(out, { snippet, snippetStart: start });
  }
  return out;
}

// Every column of every generated line, one past each line's end, and a line
// past the end of the file.
function positions(js) {
  const lines = js.split('\n');
  const out = [];
  lines.forEach((text, i) => {
    for (let c = 1; c <= text.length + 2; c++) out.push([i + 1, c]);
  });
  out.push([lines.length + 1, 1], [lines.length + 5, 3]);
  return out;
}

function check(name, fileArg, mapUrl, oracle, js) {
  const queries = positions(js);
  const answer = execFileSync(probe, [fileArg, mapUrl], {
    input: queries.map(([l, c]) => `${l} ${c}`).join('\n'), maxBuffer: 1 << 30,
  }).toString().trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(answer.length, queries.length, `${name}: one answer per position`);
  let mapped = 0;
  queries.forEach(([l, c], i) => {
    const want = expected(oracle, l, c);
    if (want) mapped++;
    assert.deepEqual(answer[i], want, `${name} at ${l}:${c}`);
  });
  assert.ok(mapped > 50, `${name}: fixture has mapped positions (${mapped})`);
}

function writeFixture(name, text) {
  const file = path.join(dir, 'dist', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  return file;
}

function checkPlain(name, js, map) {
  const mapUrl = `${origin}/dist/${name}.map`;
  check(name, writeFixture(`${name}.map`, JSON.stringify(map)), mapUrl, new TraceMap(map, mapUrl), js);
}

test('source-map lookup agrees with the reference reader on bundler output', async (t) => {
  assert.ok(probe, 'SOURCEMAP_PROBE names the probe program');
  setup();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));

  await t.test('esbuild bundle + minify, external map with sources content', async () => {
    const { js, map } = await bundle('src/app.ts', 'app.min.js', { minify: true, sourcemap: 'external' });
    assert.ok(map.sourcesContent.length === 3);
    checkPlain('app.min.js', js, map);
  });

  await t.test('esbuild bundle + minify without sources content', async () => {
    const { js, map } = await bundle('src/app.ts', 'bare.min.js', { minify: true, sourcemap: 'external', sourcesContent: false });
    assert.equal(map.sourcesContent, undefined);
    checkPlain('bare.min.js', js, map);
  });

  await t.test('esbuild bundle with a sourceRoot, not minified', async () => {
    const { js, map } = await bundle('src/app.ts', 'rooted.js', { sourcemap: 'external', sourceRoot: 'project/' });
    assert.equal(map.sourceRoot, 'project/');
    checkPlain('rooted.js', js, map);
  });

  await t.test('esbuild inline map, read from the script itself', async () => {
    const { js } = await bundle('src/app.ts', 'inline.min.js', { minify: true, sourcemap: 'inline' });
    const marker = js.lastIndexOf('//# sourceMappingURL=data:');
    assert.ok(marker > 0);
    const dataUrl = js.slice(marker + '//# sourceMappingURL='.length).trim();
    const map = JSON.parse(Buffer.from(dataUrl.split(',')[1], 'base64').toString());
    const scriptUrl = `${origin}/dist/inline.min.js`;
    check('inline.min.js', writeFixture('inline.min.js', js), scriptUrl, new TraceMap(map, scriptUrl), js);
  });

  await t.test('terser chained from esbuild\'s map', async () => {
    const first = await bundle('src/app.ts', 'app.js', { sourcemap: 'external' });
    const min = await minify(first.js, {
      sourceMap: { content: first.map, url: 'app.terser.js.map', includeSources: true }, mangle: true, compress: true,
    });
    const map = JSON.parse(min.map);
    checkPlain('app.terser.js', min.code, map);
  });

  await t.test('an index map of two esbuild maps', async () => {
    const a = await bundle('src/app.ts', 'a.min.js', { minify: true, sourcemap: 'external' });
    const b = await bundle('src/second.ts', 'b.min.js', { minify: true, sourcemap: 'external', sourceRoot: 'other' });
    const aLines = a.js.replace(/\n\/\/# sourceMappingURL=.*\n?$/, '').split('\n');
    const bCode = b.js.replace(/\n\/\/# sourceMappingURL=.*\n?$/, '');
    // B starts part-way along A's last line.
    const js = aLines.join('\n') + ';' + bCode + '\n';
    const index = {
      version: 3, file: 'joined.js',
      sections: [
        { offset: { line: 0, column: 0 }, map: a.map },
        { offset: { line: aLines.length - 1, column: aLines[aLines.length - 1].length + 1 }, map: b.map },
      ],
    };
    const mapUrl = `${origin}/dist/joined.js.map`;
    check('joined.js', writeFixture('joined.js.map', JSON.stringify(index)), mapUrl, new FlattenMap(index, mapUrl), js);
  });
});
