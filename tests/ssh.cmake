# SSH integration tests against a real sshd.
