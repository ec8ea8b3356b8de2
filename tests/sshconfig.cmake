# Import of ~/.ssh/config: the file readers alone, then against the real ssh -G, ssh-keygen and sshd.
brisklane_test(ssh_config_tests LABELS integration ssh
  SOURCES unit/ssh_config_file_test.cpp integration/ssh_config_import_test.cpp integration/ssh_test_support.h
  )
