# SSH layer: connection threads, pool, terminal sessions.
target_sources(brisklane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fingerprint.cpp ${CMAKE_CURRENT_LIST_DIR}/fingerprint.h
  ${CMAKE_CURRENT_LIST_DIR}/utf8_decoder.cpp ${CMAKE_CURRENT_LIST_DIR}/utf8_decoder.h
  ${CMAKE_CURRENT_LIST_DIR}/host_key_mismatch.cpp ${CMAKE_CURRENT_LIST_DIR}/host_key_mismatch.h
  ${CMAKE_CURRENT_LIST_DIR}/sign_in_refused.h
  ${CMAKE_CURRENT_LIST_DIR}/exec_result.cpp ${CMAKE_CURRENT_LIST_DIR}/exec_result.h
  ${CMAKE_CURRENT_LIST_DIR}/ssh_prompt.cpp ${CMAKE_CURRENT_LIST_DIR}/ssh_prompt.h
  ${CMAKE_CURRENT_LIST_DIR}/ssh_io_loop.cpp ${CMAKE_CURRENT_LIST_DIR}/ssh_io_loop.h
  ${CMAKE_CURRENT_LIST_DIR}/ssh_channel.cpp ${CMAKE_CURRENT_LIST_DIR}/ssh_channel.h
  ${CMAKE_CURRENT_LIST_DIR}/ssh_connection.cpp ${CMAKE_CURRENT_LIST_DIR}/ssh_connection.h
  ${CMAKE_CURRENT_LIST_DIR}/ssh_pool.cpp ${CMAKE_CURRENT_LIST_DIR}/ssh_pool.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_tail.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_tail.h
  ${CMAKE_CURRENT_LIST_DIR}/log_file.cpp ${CMAKE_CURRENT_LIST_DIR}/log_file.h
  ${CMAKE_CURRENT_LIST_DIR}/session_log.cpp ${CMAKE_CURRENT_LIST_DIR}/session_log.h
  ${CMAKE_CURRENT_LIST_DIR}/session_recording.cpp ${CMAKE_CURRENT_LIST_DIR}/session_recording.h
  ${CMAKE_CURRENT_LIST_DIR}/cast_file.cpp ${CMAKE_CURRENT_LIST_DIR}/cast_file.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_session.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_session.h
)
target_link_libraries(brisklane_core PUBLIC ssh)
