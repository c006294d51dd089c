/*
 * Turns the outcome of a chat completion call into text for the user and records for accounting.
 * On success, the usage functions look up the answer's token block, normalise it through one
 * shared helper, log a line and build a flat JSON record, to which later calls can add notes about
 * a fallback or a replaced model. On failure, the message functions choose a fixed sentence by
 * error kind and then by HTTP status, and quote the provider's own words only for a status without
 * a sentence of its own. The functions share no state, so order matters only in that the notes
 * need a finished record.
 */
#include "agent_runtime/completion.h"

#include <fmt/format.h>

#include "agent_runtime/entry.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace agent_runtime {

namespace {
// Counted in characters, not bytes, because it ends up as the limit of truncate_chars.
constexpr size_t kProviderMessageChars = 200;

// A missing, negative, fractional or non-numeric value counts as 0, so callers can add results
// without checking them. A count sent as 12.0 is a floating-point number in JSON and therefore
// also gives 0.
uint64_t count(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

// The zero defaults are the answer for a usage value that is not an object.
struct Counts {
  uint64_t prompt = 0, completion = 0, total = 0;
};

Counts counts_of(const Json& usage) {
  Counts c;
  if (!usage.is_object()) return c;
  c.prompt = count(usage, "prompt_tokens");
  c.completion = count(usage, "completion_tokens");
  auto it = usage.find("total_tokens");
  // A declared total wins even when it differs from the sum. With 12 prompt and 30 completion
  // tokens, a missing total, -1 or "42" as a string all give 42 by addition, while a declared 0
  // stays 0.
  bool has_total = it != usage.end() && (it->is_number_unsigned() || (it->is_number_integer() && *it >= 0));
  c.total = has_total ? count(usage, "total_tokens") : c.prompt + c.completion;
  return c;
}

// The provider's own words from an error body: {"error": {"message"}},
// {"error": "..."} or {"message"}, else the body text.
std::string provider_message(const std::string& body) {
  // With exceptions turned off, malformed JSON gives a discarded value. That is not an object, so
  // plain text or HTML falls through to the last return.
  auto parsed = Json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      auto m = error->find("message");
      // An error object without a string message does not end the search: {"error": {"code": 5},
      // "message": "x"} still gives "x".
      if (m != error->end() && m->is_string()) return m->get<std::string>();
    }
    if (error != parsed.end() && error->is_string()) return error->get<std::string>();
    auto m = parsed.find("message");
    if (m != parsed.end() && m->is_string()) return m->get<std::string>();
  }
  return body;
}
}  // namespace

// Counts decoded steps rather than bytes, so "né" is 2 although it takes 3 bytes. The loop relies
// on decode reporting a length of at least 1.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += base::utf8::decode(text, i).len) ++n;
  return n;
}

// Collapses each run of ASCII white space to one space and drops it at both ends, so "  a \n b "
// becomes "a b". Working byte by byte is sound for UTF-8, whose multi-byte sequences contain none
// of these values. The cut to max characters comes last, so removed blanks do not use up the
// limit.
std::string one_line(std::string_view text, size_t max) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
      // White space is only remembered here and written once another character follows, which is
      // why none appears at the end. Before the first character the flag stays false.
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return truncate_chars(out, max);
}

std::string_view gateway_unreachable_text(ReplyLanguage language) {
  return pick(language, "Could not reach Orvane's service. Please check your connection and try again.",
              "No se ha podido conectar con el servicio de Orvane. Comprueba tu conexión y vuelve a intentarlo.");
}

std::string_view gateway_empty_text(ReplyLanguage language) {
  return pick(language, "Orvane's service replied without any text. Please try again.",
              "El servicio de Orvane ha respondido sin ningún texto. Vuelve a intentarlo.");
}

std::string_view model_empty_text(ReplyLanguage language) {
  return pick(language, "Your OpenRouter model replied without any text. Please try again.",
              "Tu modelo de OpenRouter ha respondido sin ningún texto. Vuelve a intentarlo.");
}

std::string own_key_failure_text(const llm_client::LlmError& error, ReplyLanguage language) {
  using Kind = llm_client::LlmError::Kind;
  // This kind has to be tested before the general test below, which would otherwise report it as a
  // connection problem.
  if (error.kind == Kind::UnsendableKey)
    return std::string(pick(language,
                            "Your stored OpenRouter API key holds characters that cannot be sent. Enter it again in "
                            "Settings → API Keys.",
                            "Tu clave de API de OpenRouter guardada tiene caracteres que no se pueden enviar. Vuelve "
                            "a introducirla en Ajustes → Claves de API."));
  // Past this point the error is an HTTP answer, so error.code can be read as a status and
  // error.body as what came with it.
  if (error.kind != Kind::Status)
    return std::string(pick(language, "Could not reach OpenRouter. Please check your connection.",
                            "No se ha podido conectar con OpenRouter. Comprueba tu conexión."));
  switch (error.code) {
    case 401:
    case 403:
      return std::string(pick(language, "OpenRouter refused your API key. Check it in Settings → API Keys.",
                              "OpenRouter ha rechazado tu clave de API. Revísala en Ajustes → Claves de API."));
    case 402:
      return std::string(pick(language,
                              "Your OpenRouter account has run out of credit. Add credit at OpenRouter and try again.",
                              "Tu cuenta de OpenRouter se ha quedado sin saldo. Añade saldo en OpenRouter y vuelve a "
                              "intentarlo."));
    case 429:
      return std::string(pick(language,
                              "OpenRouter is limiting requests on your key right now. Wait a moment and try again.",
                              "OpenRouter está limitando las peticiones de tu clave ahora mismo. Espera un momento y "
                              "vuelve a intentarlo."));
    default:
      break;
  }
  // The body can span many lines or be very long, so it is flattened and cut before it is quoted.
  // An empty or blank body leaves an empty message, and the sentence then ends after the status.
  auto message = one_line(provider_message(error.body), kProviderMessageChars);
  if (language == ReplyLanguage::Spanish)
    return message.empty() ? fmt::format("OpenRouter ha respondido HTTP {}.", error.code)
                           : fmt::format("OpenRouter ha respondido HTTP {}: {}", error.code, message);
  return message.empty() ? fmt::format("OpenRouter answered HTTP {}.", error.code)
                         : fmt::format("OpenRouter answered HTTP {}: {}", error.code, message);
}

// Takes the part before the first slash, or the whole id if there is none, and removes leading
// tildes: "~anthropic/x" gives "anthropic". An empty id or one that starts with a slash gives
// "openrouter".
std::string provider_of(std::string_view model) {
  auto first = model.substr(0, model.find('/'));
  if (first.empty()) return "openrouter";
  while (first.starts_with('~')) first.remove_prefix(1);
  return std::string(first);
}

// The model named in the answer replaces the requested one, so log and record show what the answer
// reports. Only an absent usage member gives nullopt; a usage of null or another wrong type gives
// a record with zero counts.
std::optional<Json> openrouter_usage(const Json& answer, std::string_view requested_model) {
  std::string model(requested_model);
  if (auto m = answer.find("model"); m != answer.end() && m->is_string()) model = m->get<std::string>();
  auto provider = provider_of(model);
  auto usage = answer.find("usage");
  if (usage == answer.end()) return std::nullopt;
  auto c = counts_of(*usage);
  // Stays 0.0 unless usage is an object with a numeric cost, so cost_usd is a number in every
  // record.
  double cost = 0.0;
  if (usage->is_object())
    if (auto it = usage->find("cost"); it != usage->end() && it->is_number()) cost = it->get<double>();
  base::log::info(kMindTarget, fmt::format("[mind] ← {} ({}): {} in + {} out = {} tokens (${:.6f})", model, provider,
                                           c.prompt, c.completion, c.total, cost));
  Json out = Json::object();
  out["prompt_tokens"] = c.prompt;
  out["completion_tokens"] = c.completion;
  out["total_tokens"] = c.total;
  out["cost_usd"] = cost;
  out["model"] = model;
  out["provider"] = provider;
  return out;
}

// Counts tokens as openrouter_usage does, but records the caller's model name, a fixed zero cost
// and a tier in place of the provider.
std::optional<Json> gateway_usage(const Json& answer, std::string_view model) {
  auto usage = answer.find("usage");
  if (usage == answer.end()) return std::nullopt;
  auto c = counts_of(*usage);
  base::log::info(kMindTarget, fmt::format("[mind] ← orvane gateway ({}): {} in + {} out = {} tokens (free tier)",
                                           model, c.prompt, c.completion, c.total));
  Json out = Json::object();
  out["prompt_tokens"] = c.prompt;
  out["completion_tokens"] = c.completion;
  out["total_tokens"] = c.total;
  out["cost_usd"] = 0.0;
  out["model"] = model;
  out["tier"] = tier_of(answer);
  return out;
}

// Adds the note only for a keychain failure and only if a record exists. An absent usage is passed
// through rather than created just to hold the note.
std::optional<Json> note_byok_fallback(std::optional<Json> usage, const llm_client::LlmError& error) {
  if (usage && error.kind == llm_client::LlmError::Kind::Keychain) (*usage)["byok_fallback"] = "keychain_unavailable";
  return usage;
}

// Leaves the record alone when nothing, or only white space, was requested. Otherwise the trimmed
// id is compared exactly with the recorded model: " a/b " against "a/b" adds nothing, while a
// different or missing model adds requested_model.
void mark_model_not_used(Json& usage, const std::optional<std::string>& requested) {
  if (!requested) return;
  auto id = base::unicode::trim(*requested);
  if (id.empty()) return;
  if (auto m = usage.find("model"); m != usage.end() && m->is_string() && m->get<std::string>() == id) return;
  usage["requested_model"] = std::string(id);
}

// Starts from a default sentence and a switched-on hint, and lets the body override each
// separately. A blank message keeps the default, and a byok_hint that is not a boolean keeps the
// hint.
std::string quota_exhausted_message(const Json& body) {
  std::string message = "You've used up Orvane's free allowance for now.";
  bool hint = true;
  if (body.is_object()) {
    if (auto m = body.find("message"); m != body.end() && m->is_string()) {
      // get_ref gives a reference into body, so the trimmed view stays valid. Trimming a temporary
      // copy would leave the view dangling after this statement.
      auto text = base::unicode::trim(m->get_ref<const std::string&>());
      if (!text.empty()) message = std::string(text);
    }
    if (auto h = body.find("byok_hint"); h != body.end() && h->is_boolean()) hint = h->get<bool>();
  }
  // A message that already mentions API Keys gets no second pointer to the same setting. The
  // comparison is case-sensitive.
  if (hint && message.find("API Keys") == std::string::npos)
    message += " Add your own OpenRouter API key in Settings → API Keys to chat without limits.";
  return message;
}

// A missing, blank or non-string tier, or an answer that is not an object, gives the default name.
std::string tier_of(const Json& answer) {
  if (answer.is_object())
    if (auto t = answer.find("tier"); t != answer.end() && t->is_string()) {
      auto text = base::unicode::trim(t->get_ref<const std::string&>());
      if (!text.empty()) return std::string(text);
    }
  return "orvane_free";
}

}  // namespace agent_runtime
