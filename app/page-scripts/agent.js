/*orvane-devmcp:agent*/
if (!globalThis.__orvaneDev) {
  globalThis.__orvaneDev = Object.freeze({ call: async (op, args) => JSON.stringify({ ok: true, value: { op, args } }) });
}
