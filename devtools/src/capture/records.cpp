/*
 * Turns captured records into JSON objects and names for their enum values. The network and
 * console converters always write their core fields and leave out absent optional ones, so a
 * reader must take a missing key as not recorded. A network entry nests its timing through the
 * overload for that type.
 */
#include "devtools/capture/records.h"

namespace devtools::capture {
namespace {

void put_opt(Json& o, const char* key, const auto& v) {
  // Presence is what counts for an optional: a held empty string or zero is still written.
  if (v) o[key] = *v;
}

}  // namespace

std::string_view net_kind_name(NetKind kind) {
  // Indexed by the enum's numeric value without a range check, so the order must follow the enum's
  // declaration, here and in the two functions below.
  constexpr std::string_view names[] = {"fetch", "xhr", "resource"};
  return names[static_cast<int>(kind)];
}

std::string_view level_name(ConsoleLevel level) {
  constexpr std::string_view names[] = {"log", "info", "warn", "error", "debug"};
  return names[static_cast<int>(level)];
}

std::string_view nav_kind_name(NavKind kind) {
  constexpr std::string_view names[] = {"load", "reload", "spa"};
  return names[static_cast<int>(kind)];
}

bool is_failed(const NetworkEntry& e) {
  // Status 0 counts as failure except for a resource: an xhr with 0 and no error fails, a resource
  // with the same fields does not. A status of 404 fails for either.
  return e.error.has_value() || e.status >= 400 || (e.status == 0 && e.kind != NetKind::Resource);
}

std::string CaptureError::text() const {
  if (kind == Kind::TooLarge) return "drain too large (" + std::to_string(bytes) + " bytes)";
  return "drain is not valid JSON: " + message;
}

Json to_json(const Timing& t) {
  // Written in full, zeros included, unlike the entries that may leave keys out.
  Json o = Json::object();
  o["initiatorType"] = t.initiatorType;
  o["dns"] = t.dns;
  o["connect"] = t.connect;
  o["tls"] = t.tls;
  o["ttfb"] = t.ttfb;
  o["download"] = t.download;
  o["queue"] = t.queue;
  o["transferSize"] = t.transferSize;
  o["encodedBodySize"] = t.encodedBodySize;
  o["decodedBodySize"] = t.decodedBodySize;
  o["nextHopProtocol"] = t.nextHopProtocol;
  o["detailed"] = t.detailed;
  return o;
}

Json to_json(const NetworkEntry& e) {
  Json o = Json::object();
  o["seq"] = e.seq;
  o["kind"] = net_kind_name(e.kind);
  put_opt(o, "method", e.method);
  o["url"] = e.url;
  o["status"] = e.status;
  o["ts"] = e.ts;
  o["durationMs"] = e.durationMs;
  // Empty header lists are omitted, and bodyTruncated below appears only when true.
  if (!e.requestHeaders.empty()) o["requestHeaders"] = errors::headers_json(e.requestHeaders);
  if (!e.responseHeaders.empty()) o["responseHeaders"] = errors::headers_json(e.responseHeaders);
  put_opt(o, "requestBody", e.requestBody);
  put_opt(o, "responseBody", e.responseBody);
  put_opt(o, "bodyNote", e.bodyNote);
  if (e.bodyTruncated) o["bodyTruncated"] = true;
  put_opt(o, "error", e.error);
  if (e.timing) o["timing"] = to_json(*e.timing);
  return o;
}

Json to_json(const ConsoleEntry& e) {
  Json o = Json::object();
  o["seq"] = e.seq;
  o["level"] = level_name(e.level);
  put_opt(o, "kind", e.kind);
  o["text"] = e.text;
  put_opt(o, "source", e.source);
  put_opt(o, "line", e.line);
  put_opt(o, "column", e.column);
  put_opt(o, "stack", e.stack);
  o["ts"] = e.ts;
  return o;
}

}  // namespace devtools::capture
