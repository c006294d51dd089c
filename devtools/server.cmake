# The MCP server core: the JSON-RPC session layer, the socket server and its
# sessions, the request handler, the chat's in-process access.
target_sources(orvane_devtools PRIVATE src/mcp/rpc.cpp src/mcp/session.cpp src/server/server.cpp src/server/handler.cpp
  src/server/instructions.cpp src/inprocess/inprocess.cpp)

orvane_test(NAME devtools_server_tests SOURCES tests/mcp/rpc_test.cpp tests/mcp/session_test.cpp
  tests/server/server_test.cpp tests/server/handler_test.cpp tests/inprocess/inprocess_test.cpp
  LIBS orvane_devtools)
