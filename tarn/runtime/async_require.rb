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
        if path.end_with?(".rb") && ffi_file.path_exists(path + "c")
          path += "c"
        elsif !ffi_file.path_exists(path)
          raise "#{path} does not exist."
        end
        unless path.end_with?(".rbc")
          result = ffi_mrb.parse(ffi_file.read(path) || "")
          raise "** Failed to load #{path}.\n#{result}\n\n" unless result == "Syntax OK"
        end
        mark_ruby_file_for_reload path
        @required_files << path unless @required_files.include?(path)
        nil
      end
    end
  end
end
