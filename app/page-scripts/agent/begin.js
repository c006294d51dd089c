/*orvane-devmcp:agent*/
// The agent library: what coding agents and the chat agent see of a page and
// do to it. It runs in the isolated world "orvane-devmcp", one instance per
// document; the page shares the DOM with it but none of its globals.
if (!globalThis.__orvaneDev) globalThis.__orvaneDev = (() => {
  'use strict';
