#!/usr/bin/env node
// Stands in for the claude program's "mcp add|remove --scope user": edits
// $HOME/.claude.json as it keeps user servers. Files beside it: claude.log
// gets one JSON line per run (arguments, environment names); claude.mode, when
// present, makes it "fail", exit 0 without writing ("noop"), print 1 MiB
// ("flood") or hang with a child holding its output ("hang").
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const dir = path.dirname(fs.realpathSync(process.argv[1]));
const args = process.argv.slice(2);
fs.appendFileSync(path.join(dir, 'claude.log'),
                  JSON.stringify({ args, env: Object.keys(process.env).sort(), path: process.env.PATH }) + '\n');
let mode = '';
try { mode = fs.readFileSync(path.join(dir, 'claude.mode'), 'utf8').trim(); } catch (e) {}

if (mode === 'fail') { process.stderr.write('simulated failure\n'); process.exit(1); }
if (mode === 'noop') process.exit(0);
if (mode === 'flood') {
  process.stdout.write('x'.repeat(1 << 20), () => { process.stderr.write('tail\n', () => process.exit(1)); });
  return;
}
if (mode === 'hang') {
  const child = spawn('sleep', ['120'], { stdio: ['ignore', 'inherit', 'inherit'] });
  fs.writeFileSync(path.join(dir, 'grandchild.pid'), String(child.pid));
  setTimeout(() => {}, 120000);
  return;
}

const file = path.join(process.env.HOME, '.claude.json');
let config = {};
if (fs.existsSync(file)) config = JSON.parse(fs.readFileSync(file, 'utf8'));
const [sub, verb, scopeFlag, scope, name] = args;
if (sub !== 'mcp' || scopeFlag !== '--scope' || scope !== 'user' || !name) {
  process.stderr.write('usage: claude mcp add|remove --scope user <name> [-- <command> ...]\n');
  process.exit(2);
}
config.mcpServers = config.mcpServers || {};
if (verb === 'add') {
  if (args[5] !== '--' || args.length < 7) { process.stderr.write('missing command\n'); process.exit(2); }
  if (config.mcpServers[name]) {
    process.stderr.write(`MCP server ${name} already exists in user config\n`);
    process.exit(1);
  }
  config.mcpServers[name] = { type: 'stdio', command: args[6], args: args.slice(7), env: {} };
  fs.writeFileSync(file, JSON.stringify(config, null, 2));
  process.stdout.write(`Added stdio MCP server ${name} to user config\n`);
} else if (verb === 'remove') {
  if (!config.mcpServers[name]) {
    process.stderr.write(`No user-scoped MCP server found with name: ${name}\n`);
    process.exit(1);
  }
  delete config.mcpServers[name];
  fs.writeFileSync(file, JSON.stringify(config, null, 2));
  process.stdout.write(`Removed MCP server ${name} from user config\n`);
} else {
  process.stderr.write(`unknown command ${verb}\n`);
  process.exit(2);
}
