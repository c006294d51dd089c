/*
 * Builds a live browser setup for streaming tests: a TLS server on the loopback address, a command
 * table and a WebKit application that share one World. start fills the World in dependency order,
 * from folders and certificate to server, commands and window, and returns at the first step that
 * fails. run then sends commands through the table, and make_clip writes its media under the same
 * root. stop ends the server thread before it removes the folder, and checks what exists, so it
 * also fits a World that start left half filled.
 */
#include "harness.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "commands/registry.h"
#include "config/context.h"
#include "config/streaming_services.h"
#include "gui_testing/gui_testing.h"
#include "tabs/commands.h"

namespace streaming_harness {

base::Result<void> start(World& w, const std::function<void(httplib::SSLServer&)>& routes,
                         const std::function<void(const std::filesystem::path& root)>& prepare) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/orvane-stream-gui-XXXXXX";
  if (!::mkdtemp(tmpl)) return base::fail(std::string("no temporary folder"));
  w.root = tmpl;
  ::setenv("XDG_DATA_HOME", (w.root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (w.root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (w.root / "config").c_str(), 1);
  std::filesystem::create_directories(w.root / "data");
  std::filesystem::create_directories(w.root / "config");
  if (prepare) prepare(w.root);
  const std::string cert = (w.root / "cert.pem").string(), key = (w.root / "key.pem").string();
  // Both host names go into subjectAltName because that is where TLS clients look for a match.
  // -nodes leaves the key unencrypted, so the server can load it without a passphrase.
  const std::string cmd = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stream.localhost"
      " -addext subjectAltName=DNS:stream.localhost,DNS:other.localhost -keyout {} -out {} >/dev/null 2>&1",
      key, cert);
  // The command's output goes to /dev/null, so the exit status is the only sign of trouble; a
  // machine without openssl ends up here too.
  if (std::system(cmd.c_str()) != 0) return base::fail(std::string("openssl could not make the certificate"));
  if (!config::add_harness_app({"harness",
                                "Service",
                                kHome,
                                {"stream.localhost", "accounts.google.com", "appleid.apple.com", "facebook.com"}}))
    return base::fail(std::string("the harness row could not be added"));

  w.server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  routes(*w.server);
  // Binding is done on the calling thread so that a port that can't be had becomes an error result
  // here; the new thread only serves.
  if (!w.server->bind_to_port("127.0.0.1", 443)) return base::fail(std::string("127.0.0.1:443 is taken"));
  // The thread borrows the server through a plain pointer while the World keeps ownership, so the
  // thread must be joined before the server is destroyed. The loop after it waits until the server
  // really accepts connections.
  w.thread = std::thread([s = w.server.get()] { s->listen_after_bind(); });
  while (!w.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  tabs::register_commands(w.table, [](std::string_view, std::string_view, const base::json::Json&) {});
  register_streaming(w.table);

  framework::AppConfig cfg;
  cfg.identifier = "dev.orvane.desktop";
  cfg.windows.push_back({"main", "index.html", "Orvane", 900, 600, 800, 500});
  // The interface: records the streaming events it is sent, in window.got.
  cfg.assets.get = [](std::string_view) -> std::optional<std::string> {
    // The dispatch function is defined before the listen calls, so an event sent right after
    // subscribing finds its receiver. Payloads arrive as JSON text and are parsed before they are
    // stored.
    return std::string(
        "<!doctype html><script>window.got = []; window.__orvaneDispatch = (e, p) => got.push([e, JSON.parse(p)]);"
        "for (const e of ['streaming:nowplaying', 'media:source-started'])"
        " __orvaneIpc('plugin:event|listen', JSON.stringify({event: e}), () => {});</script>");
  };
  cfg.assets.media_type = [](std::string_view) -> std::string_view { return "text/html"; };
  cfg.access = config::build_access_table(nullptr);
  // The handler keeps a reference to the World, so the World must stay at the same address for as
  // long as the application can send commands.
  cfg.commands = [&w](ipc::Call call, std::function<void(ipc::Reply)> reply) {
    return w.table.dispatch(std::move(call), std::move(reply));
  };
  cfg.web_extension_dir = ORVANE_WEBEXT_DIR;
  cfg.sandbox = false;
  auto app = framework::App::build(std::move(cfg));
  if (!app) return base::fail(app.error());
  w.app = app->release();
  GTlsCertificate* tls = g_tls_certificate_new_from_file(cert.c_str(), nullptr);
  if (!tls) return base::fail(std::string("the certificate did not load"));
  // The certificate is self-signed, so WebKit would refuse it; the exception is per host, and each
  // name needs its own. This runs before launch so that no page can load without it.
  for (const char* host : {"stream.localhost", "other.localhost"})
    webkit_web_context_allow_tls_certificate_for_host(w.app->browsing_context(), tls, host);
  g_object_unref(tls);
  w.app->launch();
  // The view may not exist yet when the wait begins, so the condition tests for null before it
  // asks about loading. Waiting for the load lets the page's script subscribe before a test sends
  // anything.
  gui_testing::spin_until([&] {
    WebKitWebView* main = w.app->webview("main");
    return main && !webkit_web_view_is_loading(main);
  });
  return {};
}

void stop(World& w) {
  // The order matters: listen_after_bind returns only after the server is told to stop, so joining
  // first would hang.
  if (w.server) w.server->stop();
  if (w.thread.joinable()) w.thread.join();
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing during
  // teardown.
  std::filesystem::remove_all(w.root, ec);
}

base::Result<std::string> make_clip(const World& w) {
  const std::string clip = (w.root / "clip.webm").string();
  // 120 frames at 20 a second give the six seconds of picture. The sound branch joins the muxer by
  // its name m, and each branch has its own queue so that neither blocks the other while the muxer
  // waits for both.
  const std::string gst =
      "gst-launch-1.0 -q videotestsrc num-buffers=120 ! video/x-raw,width=320,height=180,framerate=20/1 ! vp8enc "
      "deadline=1 ! queue ! webmmux name=m ! filesink location=" +
      clip + " audiotestsrc num-buffers=260 ! audioconvert ! opusenc ! queue ! m. >/dev/null 2>&1";
  if (std::system(gst.c_str()) != 0)
    return base::fail(std::string("gst-launch-1.0 (gstreamer1.0-tools) could not make the clip"));
  std::ifstream in(clip, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ipc::Reply run(World& w, const std::string& name, base::json::Json args) {
  ipc::Call call;
  call.name = name;
  call.args = std::move(args);
  call.caller.webview = "main";
  call.caller.window = "main";
  // The callback shares ownership of the reply slot, so an answer that comes after the wait has
  // timed out still writes to live memory and not to a finished stack frame.
  auto out = std::make_shared<std::optional<ipc::Reply>>();
  // A false result is turned into an error at once, since waiting for a reply would only use up
  // the full 30 seconds.
  if (!w.table.dispatch(std::move(call), [out](ipc::Reply r) { *out = std::move(r); }))
    return base::fail("no body for " + name);
  gui_testing::spin_until([&] { return out->has_value(); }, std::chrono::seconds(30));
  if (!out->has_value()) return base::fail("no answer from " + name);
  return **out;
}

}  // namespace streaming_harness
