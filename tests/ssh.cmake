# SSH integration tests against a real sshd.
brisklane_test(ssh_tests LABELS integration ssh
  SOURCES integration/ssh_pool_test.cpp integration/terminal_session_test.cpp integration/terminal_tail_test.cpp
          integration/ssh_jump_test.cpp integration/ssh_one_time_code_test.cpp integration/ssh_sign_in_test.cpp
          integration/session_recording_test.cpp
          support/otp_sshd.h
          integration/ssh_test_support.h
  )

# Timing of the UI thread: its own binary, run alone.
brisklane_test(ssh_responsiveness_tests LABELS integration ssh
  SOURCES integration/ssh_responsiveness_test.cpp integration/ssh_test_support.h
  PROPERTIES RUN_SERIAL TRUE)
