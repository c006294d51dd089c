# Joins the parts of one page script, in order and separated by a blank line:
#   cmake -DOUT=agent.js -DPARTS="begin.js;base.js;...;end.js" -P join_script.cmake
# The first part opens the function that holds the others and the last closes
# it, so the parts share one scope and nothing reaches the page's globals.
set(body "")
set(first TRUE)
foreach(part IN LISTS PARTS)
  if(NOT EXISTS "${part}")
    message(FATAL_ERROR "page script part missing: ${part}")
  endif()
  file(READ "${part}" piece)
  if(NOT piece MATCHES "\n$")
    message(FATAL_ERROR "page script part does not end in a line feed: ${part}")
  endif()
  if(NOT first)
    string(APPEND body "\n")
  endif()
  string(APPEND body "${piece}")
  set(first FALSE)
endforeach()
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
