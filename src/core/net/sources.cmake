# Small HTTP/1.1 server shared by the MCP endpoint and phone sync.
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
target_sources(brisklane_core PRIVATE
  net/http_message.h
  net/http_server.cpp net/http_server.h
  net/http_request_parser.cpp net/http_request_parser.h
  net/http_connection.cpp net/http_connection.h)
target_include_directories(brisklane_core PRIVATE ${HTTP_PARSER_INCLUDE_DIR})
target_link_libraries(brisklane_core PRIVATE ${HTTP_PARSER_LIBRARY})
