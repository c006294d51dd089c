/*
 * Turns an error kind into what the user reads and what the interface receives. The two factories
 * build an AgentError, one from the fixed texts here and one from text supplied by the caller.
 * Both take the severity from the same function, so it depends on the kind alone and never on the
 * message. to_json then writes the finished error as a record, with the kind as a fixed identifier
 * rather than translated text.
 */
#include "agent_runtime/agent_error.h"

namespace agent_runtime {

namespace {
// The result is a view; AgentError::of copies it into an owned string. The switch has no default,
// which lets a compiler warn when a new kind lacks a text.
std::string_view message_of(AgentErrorKind kind, ReplyLanguage language) {
  switch (kind) {
    // This text says the connection timed out, so it must not be used for services that answered
    // with no results; NothingFound covers those.
    case AgentErrorKind::ServicesUnreachable:
      return pick(language,
                  "I couldn't reach any of your data services just now, so I have nothing to answer this with yet — "
                  "the connection to them timed out rather than coming back empty. Your question is fine; ask it "
                  "again and I'll retry the connection.",
                  "Ahora mismo no he podido conectar con ninguno de tus servicios de datos, así que todavía no tengo "
                  "con qué responder: la conexión se agotó, no es que no hubiera resultados. Tu pregunta está bien; "
                  "vuelve a enviarla y lo intento de nuevo.");
    // Here the search request never got through, so the text denies any search. Using this kind
    // after an answer arrived would make that statement untrue.
    case AgentErrorKind::WebSearchUnavailable:
      return pick(language,
                  "I couldn't reach Orvane's search service just now, so nothing was actually searched — this isn't a "
                  "web page saying there are no results, it's the search never getting sent. I'd rather tell you "
                  "that than answer from memory. Ask again and I'll retry it.",
                  "Ahora mismo no he podido conectar con el servicio de búsqueda de Orvane, así que no se ha buscado "
                  "nada: no es que la web no tenga resultados, es que la búsqueda no ha llegado a salir. Prefiero "
                  "decírtelo antes que responder de memoria. Vuelve a preguntarme y lo intento de nuevo.");
    // Fits a message taken as a real question for which no reachable service was found. Its list
    // of example topics has to be kept alike in both languages.
    case AgentErrorKind::NoServiceCanAnswer:
      return pick(language,
                  "I read that as a real question rather than small talk, but none of the data services I can reach "
                  "right now covers it — so nothing was searched, and I'd rather say that than answer from memory. "
                  "Naming the kind of thing you want (news, videos, music, messages, transactions) usually gets me "
                  "to the right service.",
                  "Lo he entendido como una pregunta de verdad, no como charla, pero ninguno de los servicios de "
                  "datos que puedo alcanzar ahora mismo cubre eso: no se ha buscado nada y prefiero decírtelo antes "
                  "que responder de memoria. Si dices qué tipo de cosa quieres (noticias, vídeos, música, mensajes, "
                  "movimientos) suelo dar con el servicio adecuado.");
    // Holds only while Demo Mode is off and no account is connected, since the text states both
    // and offers changing either one as the way forward.
    case AgentErrorKind::NoConnectedAccount:
      return pick(language,
                  "Demo Mode is off, so I only route to services that carry real data — and you haven't connected "
                  "an account yet, so there is nothing of yours for me to read. Nothing was searched; I'd rather tell "
                  "you that than answer from memory. Connect an account to see your own data, or turn Demo Mode back "
                  "on in Settings to explore Orvane with the example services.",
                  "El Modo Demo está desactivado, así que solo consulto servicios con datos reales, y todavía no has "
                  "conectado ninguna cuenta: no hay nada tuyo que pueda leer. No se ha buscado nada y prefiero "
                  "decírtelo antes que responder de memoria. Conecta una cuenta para ver tus propios datos, o vuelve "
                  "a activar el Modo Demo en Ajustes para explorar Orvane con los servicios de ejemplo.");
    // The one text that confirms a completed search: services answered, and none had a match.
    case AgentErrorKind::NothingFound:
      return pick(language,
                  "I did search for that — the services answered and none of them had anything matching, so there "
                  "is nothing to show you and nothing for me to summarise. I'd rather say that than fill the gap "
                  "from memory. Try different words, or ask for something near it and we can narrow down from there.",
                  "Sí lo he buscado: los servicios han respondido y ninguno tenía nada que coincida, así que no hay "
                  "nada que mostrarte ni nada que pueda resumir. Prefiero decírtelo antes que rellenar el hueco de "
                  "memoria. Prueba con otras palabras, o pídeme algo parecido y vamos acotando.");
    // Data did arrive but could not be displayed, so the text declines to describe it and takes
    // the blame.
    case AgentErrorKind::ResultsNotShown:
      return pick(language,
                  "The services answered with data, and I couldn't get it onto the canvas — so there is nothing on "
                  "screen, and I'm not going to describe results you can't see. That's a fault on my side, not "
                  "yours. Ask again and I'll retry it.",
                  "Los servicios han respondido con datos y no he conseguido llevarlos al lienzo: no hay nada en "
                  "pantalla y no voy a describirte resultados que no puedes ver. El fallo es mío, no tuyo. Vuelve a "
                  "preguntarme y lo intento otra vez.");
  }
  // Reached only by a value outside the enumerators above, for example one made by a cast; the
  // message is then empty.
  return {};
}

// A kind added later becomes a Notice unless it is named here, because everything except
// ResultsNotShown falls through to that value.
AgentErrorSeverity severity_of(AgentErrorKind kind) {
  return kind == AgentErrorKind::ResultsNotShown ? AgentErrorSeverity::Error : AgentErrorSeverity::Notice;
}
}  // namespace

AgentError AgentError::of(AgentErrorKind kind, ReplyLanguage language) {
  return {kind, severity_of(kind), std::string(message_of(kind, language))};
}

// No language is passed, so the text must already be in the reply language. It is stored as given,
// even when empty.
AgentError AgentError::with_message(AgentErrorKind kind, std::string message) {
  return {kind, severity_of(kind), std::move(message)};
}

// These identifiers go out in to_json, so renaming one changes what readers of the record see,
// while renaming the enumerator does not.
std::string_view name(AgentErrorKind kind) {
  switch (kind) {
    case AgentErrorKind::ServicesUnreachable:
      return "services_unreachable";
    case AgentErrorKind::WebSearchUnavailable:
      return "web_search_unavailable";
    case AgentErrorKind::NoServiceCanAnswer:
      return "no_service_can_answer";
    case AgentErrorKind::NoConnectedAccount:
      return "no_connected_account";
    case AgentErrorKind::NothingFound:
      return "nothing_found";
    case AgentErrorKind::ResultsNotShown:
      return "results_not_shown";
  }
  return {};
}

// NothingFound, for example, gives kind "nothing_found", severity "notice" and the message in the
// language chosen when the error was built.
base::json::Json to_json(const AgentError& error) {
  base::json::Json out = base::json::Json::object();
  out["kind"] = name(error.kind);
  out["severity"] = error.severity == AgentErrorSeverity::Error ? "error" : "notice";
  out["message"] = error.message;
  return out;
}

}  // namespace agent_runtime
