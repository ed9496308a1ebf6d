module KEX
  class Runtime
    # HD sprite variants: the sprites directory is scanned once at start-up
    # for files such as hero@200.png beside hero.png (the same image at
    # twice the resolution). Native code turns the result into the map that
    # every sprite writer consults to pick the file for the window's render
    # scale class.
    module TextureAtlas
      TEXTURE_ATLAS_SCALES = [100, 125, 150, 200, 250, 300, 400]
      # A class without its own file takes the choice of the class named.
      TEXTURE_ATLAS_FALLBACKS = { 125 => 100, 150 => 100, 200 => 100, 250 => 125, 300 => 150, 400 => 200 }
      # Longer scale texts are not scales (and would not fit the native map).
      TEXTURE_ATLAS_SCALE_DIGITS = 9

      def get_texture_atlas directory
        directory = __texture_atlas_directory__ directory
        debug = cli_arguments.has_key?(:debug_texture_atlases)
        if debug
          puts "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
          puts "* DETERMINING TEXTURE ATLASES - Search Directory: #{directory}"
        end
        entries = __get_texture_atlas_recur__(directory, []).map { |stat| __get_texture_atlas_entry__ directory, stat }
        # Variants share the directory, the base name and the extension, so
        # hero.json beside hero.png never stands in for the picture.
        groups = {}
        entries.each do |e|
          next if e[:atlas_basename].nil?
          (groups[[e[:dirname], e[:atlas_basename], e[:extension]]] ||= []) << e
        end
        result = {}
        entries.each do |e|
          next unless e[:atlas_scale_enum] == 100
          group = groups[[e[:dirname], e[:atlas_basename], e[:extension]]]
          next unless group.length > 1
          result[File.join(directory, e[:path])] = __texture_atlas_variants__ directory, e, group
        end
        puts "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
        result
      end

      # The file drawn at each class: the key's own file at 100, else the
      # group's first file of that scale, else the fallback's choice.
      def __texture_atlas_variants__ directory, own, group
        chosen = { 100 => own }
        TEXTURE_ATLAS_SCALES.each do |scale|
          next if scale == 100
          chosen[scale] = group.find { |e| e[:atlas_scale_enum] == scale } || chosen[TEXTURE_ATLAS_FALLBACKS[scale]]
        end
        value = {}
        TEXTURE_ATLAS_SCALES.each do |scale|
          value[:"texture_#{scale}"] = File.join(directory, chosen[scale][:path])
        end
        TEXTURE_ATLAS_SCALES.each do |scale|
          value[:"texture_#{scale}_scale_enum"] = chosen[scale][:atlas_scale_enum]
        end
        value
      end

      def __texture_atlas_directory__ directory
        text = directory.nil? ? "" : directory.to_s.strip
        text = "sprites" if text.empty? || text == "." || text == "./" || text.include?("..")
        text = text[1..-1] if text.start_with?("/")
        text = text[0..-2] if text.end_with?("/")
        # "/" alone would scan every mounted directory.
        text.empty? ? "sprites" : text
      end

      # Every file under directory, in the order a walk that descends into
      # each folder where it is listed finds them. The folders being listed
      # wait on a list of their own (folder, names, next index), so a deep
      # tree never nests calls.
      def __get_texture_atlas_recur__ directory, files
        open = [[directory, ffi_file.list(directory), 0]]
        until open.empty?
          folder = open[-1]
          names = folder[1]
          if folder[2] >= names.length
            open.pop
            next
          end
          name = names[folder[2]]
          folder[2] += 1
          stat = ffi_file.stat File.join(folder[0], name)
          next unless stat
          if stat[:file_type] == :directory
            open << [stat[:path], ffi_file.list(stat[:path]), 0] unless stat[:path].start_with?(".")
          else
            files << stat
          end
        end
        files
      end

      def __get_texture_atlas_entry__ directory, stat
        full = stat.path
        path = full.sub(directory, "")
        path = path[1..-1] if path.start_with?("/")
        name = full.split("/").last || ""
        dot = name.rindex(".")
        if dot.nil?
          basename = name
          extension = ""
        elsif dot == 0
          basename = name
          extension = name[1..-1]
        else
          basename = name[0...dot]
          extension = name[(dot + 1)..-1]
        end
        parts = basename.split("@", -1)
        atlas_basename = nil
        atlas_scale_enum = nil
        if parts.length == 1
          atlas_basename = basename
          atlas_scale_enum = 100
        elsif parts.length == 2
          atlas_basename = parts[0]
          atlas_scale_enum = __texture_atlas_scale__ parts[1]
        end
        { path: path, dirname: File.dirname(full), basename: basename, atlas_basename: atlas_basename,
          atlas_scale_enum: atlas_scale_enum, extension: extension }
      end

      # The scale written after "@" when it is the canonical text of an
      # Integer, else 100.
      def __texture_atlas_scale__ text
        return 100 if text.length > TEXTURE_ATLAS_SCALE_DIGITS
        value = text.to_i
        value.to_s == text ? value : 100
      rescue StandardError
        100
      end
    end
  end
end
