# SFTP integration tests.
