# The game's require: files are checked here and loaded by native code at
# the start of the next native tick (or in the current round while files
# are being loaded).
module KEX
  class Runtime
    module AsyncRequire
      def async_require_init
        @required_files ||= []
        nil
      end

      def require path
        path = path.to_s
        __check_require_path__ path
        if path.end_with?(".rb") && ffi_file.path_exists(path + "c")
          path += "c"
        elsif !ffi_file.path_exists(path)
          raise "#{path} does not exist."
        end
        stat = ffi_file.stat(path)
        raise "#{path} is a directory, not a Ruby file." if stat && stat[:file_type] == :directory
        # Reading one would wait for a writer (the reads refuse it).
        raise "#{path} is a named pipe, a socket or a device, not a Ruby file." if stat && stat[:file_type] == :other
        # The poller watches the file from here on, as it is now.
        init_mtimes path
        unless path.end_with?(".rbc")
          result = ffi_mrb.parse(ffi_file.read(path) || "")
          raise "** Failed to load #{path}.\n#{result}\n\n" unless result == "Syntax OK"
        end
        mark_ruby_file_for_reload path
        @required_files << path unless @required_files.include?(path)
        nil
      end

      # Game files are read through the virtual file system, which never
      # leaves the game's mounted directories; a path it would refuse gets
      # a clear error here instead of "does not exist".
      def __check_require_path__ path
        unsafe = path.empty? || path.include?("\0") || path.include?("\\") ||
                 path.split("/").any? { |part| part == ".." || part == "." }
        return nil unless unsafe
        raise ArgumentError, "~require~ needs the path of a Ruby file inside the game directory " \
                             "(without \".\" or \"..\" parts, backslashes or NUL characters); got #{path.inspect}."
      end
    end
  end
end
