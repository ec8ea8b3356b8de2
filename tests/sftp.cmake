# SFTP integration tests against a real sshd.
brisklane_test(sftp_tests LABELS integration sftp
  SOURCES integration/sftp_ops_test.cpp integration/sftp_queue_test.cpp integration/ssh_test_support.h
  )
