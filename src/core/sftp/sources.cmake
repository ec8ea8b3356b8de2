# SFTP operations.
