# SFTP operations: listing, transfers, text files and file commands on a host.
target_sources(brisklane_core PRIVATE
  sftp/remote_entry.cpp sftp/remote_entry.h
  sftp/sftp_client.cpp sftp/sftp_client.h
  sftp/background_writer.cpp sftp/background_writer.h
  sftp/sftp_transfer.cpp sftp/sftp_transfer.h
  sftp/sftp_ops.cpp sftp/sftp_ops.h
  sftp/text_file.cpp sftp/text_file.h
  sftp/transfer_queue.cpp sftp/transfer_queue.h
)
