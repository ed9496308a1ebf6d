# Source backups under the base directory's "tmp/src_backup".
module KEX
  # stand-in for source backups: nothing is copied yet; the directory name is final
  module Backup
    def backup_directory
      "tmp/src_backup"
    end

    # stand-in: no copy of the file is made yet
    def backup_create path
      nil
    end
  end
end
