#pragma once
// The HTTP client awaited on the async runtime: the requests, responses,
// errors and redirect loop of base/http.h, with every transfer driven by one
// libcurl multi handle on the runtime's io_context (socket and timer
// callbacks; no thread per request). Hundreds of transfers may be in flight.
#include <asio/awaitable.hpp>

#include "base/http.h"

namespace base::http {

// Awaits `request` from any coroutine; resumes on the coroutine's executor.
// Callbacks (on_chunk, before_send) run on a runtime thread, one at a time
// per request; a hop guard runs on the blocking pool (it may resolve names).
// Cancelling the awaiting coroutine (any Asio cancellation type) removes the
// transfer and closes its connection before the coroutine resumes with
// ErrorKind::Aborted "the request was cancelled".
asio::awaitable<Result<Response, Error>> fetch_async(Request request);

}  // namespace base::http
