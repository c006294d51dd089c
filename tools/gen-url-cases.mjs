// Writes base/tests/data/url_cases.json: URL parsing and form-encoding cases
// whose expected values come from Node's built-in WHATWG URL implementation.
// Run once with `node tools/gen-url-cases.mjs` and commit the output; the C++
// tests read the committed file and never run Node.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'base', 'tests', 'data', 'url_cases.json');

const hosts = [
  // IPv4 number forms
  '2130706433', '0x7f.1', '0177.0.0.1', '127.1', '127.0.0.1', '127.0.0.1.', '0x7f000001', '0X7F.0.0.1',
  '00000177.0.0.1', '0x7F.0x0.0x0.0x1', '127.0.1', '1.2.3.256', '256.1', '1.256', '1.2.65536', '1.16777216',
  '4294967295', '4294967296', '0x100000000', '0xffffffff', '1.2.3.4.5', '1..2.3', '08.0.0.1', '0x', '0x.0x.0',
  '0xg.1', '1.2.3.09', 'foo.09', 'foo.0x', 'foo.0x1', '1.2.3.4x', '1.2.3.4.', '1.2.3.4..', '10.0.0.1', '0',
  '0.0.0.0', '00', '0x0', '255.255.255.255', '192.168.1.20', '999999999999999999999', '1.0x', '0..0x300',
  'example.1', 'example.com.1e', '1e.example',
  // IPv6
  '[::1]', '[::]', '[1:0::]', '[0:0:0:0:0:0:0:1]', '[::ffff:127.0.0.1]', '[::127.0.0.1]', '[64:ff9b::10.0.0.1]',
  '[2002:0a00:0001::1]', '[1:2:3:4:5:6:7:8]', '[1:2:3:4:5:6:7:8:9]', '[::1:2:3:4:5:6:7]', '[1::2::3]',
  '[1:2:3:4:5:6:1.2.3.4]', '[1:2:3:4:5:6:7:1.2.3.4]', '[::1.2.3]', '[::1.2.3.4.5]', '[::01.2.3.4]',
  '[::256.0.0.1]', '[1:0:0:2::3:0]', '[1:0:0:2:0:0:3:0]', '[::ffff]', '[fe80::1%25eth0]', '[FFFF::]',
  '[0::0:0:1]', '[', '[::1', '::1', '[:1]', '[1:]', '[::1::]', '[12345::]', '[g::]', '[1:2:3:4:5:6:7::]',
  '[::2:3:4:5:6:7:8]', '[0:0:1:0:0:0:0:0]', '[2001:db8::1]', '[fd00::1]', '[::ffff:8.8.8.8]', '[::1.2.3.]',
  '[1.2.3.4]', '[::1]x', '[::1]:80',
  // domains
  'a b', 'a%20b', '%41.com', 'a%2Eb', 'a.b%', 'a%zz', 'LOCALHOST', 'localhost.', 'LocalHost.', 'EXAMPLE.COM.',
  'a..b', '.', '..', 'a_b', 'a*b', 'a!b', 'a$b', 'a<b', 'a>b', 'a^b', 'a|b', 'a%00b', 'a%7Fb', 'a%25b', 'a~b',
  'a(b)', 'a{b}', 'a`b', 'a"b', "a'b", 'a,b', 'a;b', 'a=b', 'a&b', 'a+b', 'ex\u007fmple', '-a-.b', 'ab--c.d',
  'xn--', 'xn--abc.com', 'xn--a.com', 'xn--zca.com', 'xn--9ca.com', 'XN--9CA.COM', 'xn--ss-aaa.com',
  'www.example.com', 'sub.domain.example.co.uk', 'a.b.c.d.e.f.g.h.i.j', 'x'.repeat(64) + '.com',
  // IDNA
  'é.com', 'Bücher.de', 'faß.de', 'ÉCOLE.fr', '例子.测试', '例子。测试', 'ｅｘａｍｐｌｅ．com', 'ｅｘａｍｐｌｅ｡com',
  '日本語。ｊｐ', 'ſ.com', 'ℂ.com', 'Ⅷ.com', 'a\u00adb.com', 'a\u200bb.com', 'a\u200cb.com', 'é.xn--9ca',
  'é.xn--abc', 'é.com.', 'é..com', 'é_x.com', 'é%.com', 'é:x.com', '%C3%A9.com', '%C3.com', '%ff.com',
  'ü.com', 'ß', 'münchen.de', 'ab.xn--mnchen-3ya', 'é.xn--mnchen-3ya', '\ufffd.com', '⒈.com', 'a\u0301.com',
  'ｌｏｃａｌｈｏｓｔ', '１２７.０.０.１', '０ｘ７ｆ.1', 'Ⅰ.com', 'ａ%2Eb', 'пример.рф', 'παράδειγμα.δοκιμή',
];

// libidn2 applies IDNA2008's code point table and hyphen rules where UTS #46
// (and so Node) does not; these hosts are refused by our parser.
const idna2008Refusals = ['☃.net', '💩.la', 'xn--ls8h.la', '-é.com', 'é-.com', 'ab--ü.com', '١٢٣.com'];

const ports = [
  'http://a:80/', 'http://a:8080/', 'http://a:0/', 'http://a:65535/', 'http://a:65536/', 'http://a:00080/',
  'http://a:-1/', 'http://a:1a/', 'https://a:443/', 'https://a:80/', 'https://a:0443/', 'ws://a:80/',
  'wss://a:443/', 'ws://a:443/', 'ftp://a:21/', 'ftp://a:22/', 'file://a:1/', 'foo://a:80/', 'foo://a:0/',
  'http://a:/', 'http://:80/', 'http://a:99999999999999/', 'http://a: 80/', 'http://a:8\t0/', 'http://a:80?q',
  'http://a:80#f', 'http://a:80\\x', 'foo://a:80\\x', 'http://[::1]:8080/', 'http://[::1]:/', 'http://1.2.3.4:5/',
  'http://a:08080', 'https://a:443?x', 'http://a:0000000000000000000080/',
];

const paths = [
  '/a/b/../c', '/a/./b', '/a/%2e%2E/b', '/a/.%2e/b', '/a/%2e./b', '/..', '/a/..', '/a/.', '/a/../', '/a/./',
  '/a b', '/a%20b', '/é', '/données/été', '/ab€', '/a"b', '/a<b>', '/a`b', '/a{b}', '/a^b', '/a|b', '/a\\b',
  '/%zz', '/a?b#c', '//a', '/a//b', '/a/%2F/b', '/a\tb\nc\rd', '/a\u0000b', '/a\u007fb', '/~user', '/a;b',
  '/a:b', '/a@b', '/a=b&c', "/a'b", '/a[b]', '/a%2e', '/...', '/a/.../b', '/.well-known/x', '/a/..b', '/%2E',
  '/a/%2e%2e%2e', '/a/b/c/../../..', '/a/b/c/../../../..', '/\u00a0', '/\ud83d\udca9', '/a%c3%a9',
];

const absolute = [
  'HTTP://A/', 'http://example.com', 'http://example.com/', '  http://example.com/  ', '\u0000http://a/\u001f',
  'ht\ttp://a/', 'http://user:pass@a/', 'http://u@a/', 'http://:p@a/', 'http://u:@a/', 'http://@a/',
  'http://a@b@c/', 'http://u:p:q@a/', 'http://u%40:x@a/', 'http://é@a/', 'http://a b@c/', 'http://@/',
  'http://u:p@/', 'http://a:b@c:d@e/', 'http://[::1]@x/', "http://a'b@c/", 'http://a%zz@b/',
  'mailto:a@b.com', 'mailto:A@B.COM', 'about:blank', 'about:blank?x#y', 'data:text/plain,a b', 'data:,%zz',
  'javascript:alert(1)', 'foo:bar', 'foo://bar/baz', 'foo:/bar', 'foo:////x', 'web+demo:/.//not-a-host/',
  'web+demo:/..//x', 'sc:\\../', 'a+b-c.d:x', '1http://a', 'http:a', 'http:/a', 'http:\\\\a\\b', 'https:////a',
  'http:///a', 'ws://a', 'wss://a', 'ftp://a', 'file:///etc/passwd', 'file://localhost/etc', 'file://LOCALHOST/x',
  'file://host/share', 'file:c:/x', 'file:///C|/x', 'file:/c:/x', 'file://c:/x', 'file:..', 'file:///a/../../b',
  'file://[::1]/', 'file://1.2.3.4/x', 'file://0x7f.1/', 'file:?q', 'file:#f', 'file:', 'file:/', 'file://',
  'file:///', 'file://host/c:/x', 'file:///c:/../..', 'file://é/x', 'file://a b/', 'file:\\\\h\\x', 'FILE:///X',
  'file://localhost', 'file://user@host/', 'mailto:a b ', 'mailto:a b #x', 'mailto:a b ?x', 'mailto:a%20b',
  'mailto:\u00e9', 'foo:', 'foo:/', 'foo://', 'foo://@', 'foo://a b', 'foo://a%zz', 'foo://é', 'foo://[::1]',
  'foo://[x]', 'foo://a:b', 'foo://a:1', 'foo://a:99999', 'foo://a/b/../c', 'foo://a/%2e%2e/c', 'foo://a/b\\c',
  'foo:/a/../..//x', 'foo://A/B', 'foo://a#b c', "foo://a?'", 'foo://a?"', 'foo:x?a b#c d', 'foo:a#',
  'blob:https://a.com/x', 'blob:http://a:80/x', 'blob:foo://x', 'blob:blob:https://a/', 'ws://a/?x',
  'http://a?b c', "http://a?'", 'http://a?"', 'http://a??', 'http://a?#', 'http://a?é', 'http://a?<>`{}',
  'http://a?a=1&a=2', 'http://a/?', 'http://a/#', 'http://a#a b', 'http://a#é', 'http://a#<>`', 'http://a##',
  'http://a#"', 'http://a#{}|^', 'http://a/?%zz#%zz', 'http://a/\u00a0?\u00a0#\u00a0', '', ' ', 'x', '//a/b',
  'https://h:443/base/?q#f', 'http://a/\ud83d\udca9?\ud83d\udca9#\ud83d\udca9', 'git+ssh://git@h.com:22/r.git',
  'HtTpS://ExAmPlE.CoM:0443/A?B#C', 'foo:/..', 'http://a/b?c#d#e', 'irc://a:6667/#chan', 'urn:isbn:0-486', 'tel:+1-555',
];

const bases = [
  'http://example.com/a/b/c?q#f', 'https://h:443/base/?q#f', 'file:///C:/a/b', 'file://host/a/b', 'foo://h/a/b',
  'foo:/a/b', 'mailto:x', 'about:blank', 'http://example.com', 'http://u:p@h:8080/x/y',
];
const refs = [
  '', '?x', '#y', 'd', './d', '../d', '../../../../d', '/d', '//other/d', '///x', '\\\\x\\y', 'http:d', 'https:d',
  'foo:d', '..', '.', 'g?y', 'g#s', ';x', 'g;x?y#s', '%2e/x', 'd/%2e%2e/e', 'C|/x', '/C:/x', 'file:z', 'http://[::1]/',
  '  /x  ', '\t#f', 'http:', 'http:/', 'file:', '?', '#', '//', '/\\d', 'a:b',
];

const formInputs = [
  'a=b&c=d', 'a=b+c', 'a+b=c%20d', '=x', 'x=', 'x', '&&a=1&&', 'a=1&a=2', '%zz=%41', 'a=%F0%9F%92%A9', 'a=%ff',
  'a==b', 'é=ü', 'a%3Db=c', '+', '%2B=%26', '', '&', '=', 'a=b=c', '%=%%', 'a=%2', '%e9=1', '%C3%A9=%c3%a9',
  'q=hello+world&lang=en&q=again', 'a\u0000=b',
];
const formPairs = [
  [['a b', 'c&d']], [['é', "~!'()*"]], [['', '']], [['a=b', 'c+d']], [['*-._', '']], [['k', 'v'], ['k', 'w']],
  [['\n', '\u0000']], [['x', '%20']], [['\ud83d\udca9', '/?#[]@']], [['a', 'b c'], ['d', '']],
];

// Rows where Node's answer contradicts the standard's algorithm; the table
// holds the standard's result, written out by hand, beside Node's.
const errata = {
  'foo://h/..': {
    reason: 'path state: ".." shortens the empty path, then appends an empty segment',
    href: 'foo://h/', protocol: 'foo:', username: '', password: '', hostname: 'h', port: '', pathname: '/',
    search: '', hash: '', origin: 'null',
  },
  'foo:/..': {
    reason: 'path state: ".." shortens the empty path, then appends an empty segment',
    href: 'foo:/', protocol: 'foo:', username: '', password: '', hostname: '', port: '', pathname: '/',
    search: '', hash: '', origin: 'null',
  },
};

// Node resolves "g#s" against "mailto:x" (while it refuses "g"); the
// standard refuses every schemeless reference but a lone fragment there.
function opaqueBaseErratum(input, base) {
  if (base === undefined || !/^[a-z][a-z0-9+.-]*:[^/]/i.test(base)) return undefined;
  const t = input.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '');
  if (/^[a-z][a-z0-9+.-]*:/i.test(t) || t.startsWith('#')) return undefined;
  return { reason: 'no scheme state: an opaque base admits only a fragment', failure: true };
}

function describe(u) {
  return {
    href: u.href, protocol: u.protocol, username: u.username, password: u.password, hostname: u.hostname,
    port: u.port, pathname: u.pathname, search: u.search, hash: u.hash, origin: u.origin,
  };
}

function row(input, base) {
  const r = { input, base: base ?? null };
  let node;
  try {
    node = describe(base === undefined ? new URL(input) : new URL(input, base));
  } catch {
    node = { failure: true };
  }
  const fix = errata[base === undefined ? input : `${input} ${base}`] ?? (node.failure ? undefined : opaqueBaseErratum(input, base));
  if (!fix) return Object.assign(r, node);
  return Object.assign(r, fix, { node_href: node.href ?? null });
}

const urls = [];
for (const h of hosts) urls.push(row(`http://${h}/`));
for (const h of ['[::1]', '1.2.3.4', 'a b', 'é', '%41', 'a%zz', 'A.B', '0x7f.1', 'a^b']) urls.push(row(`foo://${h}/`));
for (const p of ports) urls.push(row(p));
for (const p of paths) urls.push(row(`http://h${p}`));
for (const p of paths.slice(0, 20)) urls.push(row(`foo://h${p}`));
for (const a of absolute) urls.push(row(a));
for (const b of bases) for (const r of refs) urls.push(row(r, b));

const refusals = idna2008Refusals.map((h) => ({ input: `http://${h}/`, node_href: new URL(`http://${h}/`).href }));

const forms = formInputs.map((input) => {
  const p = new URLSearchParams(input);
  return { input, pairs: [...p], serialized: p.toString() };
});
const formSerialize = formPairs.map((pairs) => ({ pairs, serialized: new URLSearchParams(pairs).toString() }));

const lines = (rows) => rows.map((r) => '    ' + JSON.stringify(r)).join(',\n');
const text = `{
  "generator": "tools/gen-url-cases.mjs with Node ${process.version}",
  "urls": [
${lines(urls)}
  ],
  "idna2008_refusals": [
${lines(refusals)}
  ],
  "forms": [
${lines(forms)}
  ],
  "form_serialize": [
${lines(formSerialize)}
  ]
}
`;
writeFileSync(out, text);
console.log(`${urls.length} URL rows, ${refusals.length} IDNA2008 refusals, ${forms.length + formSerialize.length} form rows`);
