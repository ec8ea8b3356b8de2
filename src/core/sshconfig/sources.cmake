# Import of the user's OpenSSH client configuration: aliases, `ssh -G`, identity files, known_hosts.
target_sources(brisklane_core PRIVATE
  sshconfig/ssh_config_file.cpp sshconfig/ssh_config_file.h
  sshconfig/resolved_ssh_config.cpp sshconfig/resolved_ssh_config.h
  sshconfig/known_hosts.cpp sshconfig/known_hosts.h
  sshconfig/identity_key.cpp sshconfig/identity_key.h
  sshconfig/ssh_config_import.cpp sshconfig/ssh_config_import.h)
