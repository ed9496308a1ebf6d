# Source backups under the base directory's "tmp/src_backup": before a
# source file is reloaded, a timestamped copy (never overwritten) and a
# latest copy are written, with a change list of this run's files as text
# and as an HTML page.
module KEX
  module Backup
    def backup_directory
      "tmp/src_backup"
    end

    def backup_create path
      backup_create_index
      return nil if @production
      path = path.to_s
      return nil if path.include?("src_backup")
      unless @backup_changes_started
        # The list shows only this run's changes.
        backup_write_changes({})
        @backup_changes_started = true
      end
      changes = backup_load_changes
      copy = backup_file path
      changes[path] = { time: copy[:at], latest_file: copy[:path], key: path }
      backup_write_changes changes
      nil
    end

    # The change list as written by backup_write_changes; times read back
    # are Strings.
    def backup_load_changes
      text = begin
        ffi_file.read("#{backup_directory}/src_backup_changes.txt")
      rescue Exception
        nil
      end
      changes = {}
      return changes if text.nil?
      text.split("\n").each do |line|
        next if line.strip.empty?
        entry = __backup_parse_change_line__ line
        changes[entry[:key]] = entry if entry
      end
      changes
    end

    # A line is "latest copy, time, path". The latest copy's name carries
    # the path's commas too, so a path with k commas gives 2k + 3 parts.
    def __backup_parse_change_line__ line
      parts = line.split(",", -1)
      return nil if parts.length < 3
      commas = (parts.length - 3) / 2
      commas = 0 if parts.length.even?
      latest_file = parts[0..commas].join(",").strip
      time = parts[commas + 1].to_s.strip
      key = parts[(commas + 2)..-1].join(",").strip
      { latest_file: latest_file, time: time, key: key }
    end

    def backup_file path
      path = path.to_s
      at = Time.now.to_i
      name = __backup_flat_name__ path
      timestamped = "#{backup_directory}/archived/src_backup_#{name}_#{at}.rb"
      latest = "#{backup_directory}/src_backup_#{name}.rb"
      # A file that cannot be read gives empty copies.
      text = begin
        read_file(path) || ""
      rescue Exception
        ""
      end
      write_file_root timestamped, text
      write_file_root latest, text
      { key: path, at: at, timestamped_path: timestamped, path: latest }
    end

    # "app/main.rb" gives app_main. Every "/" becomes "_", so the copies
    # always land directly in the backup directory.
    def __backup_flat_name__ path
      path.to_s.gsub("/", "_").gsub(".rb", "").gsub("\\", "_").delete("\0")
    end

    def backup_write_changes changes
      lines = changes.map do |key, entry|
        "#{entry[:latest_file]}, #{entry[:time]}, #{entry[:key] || key}"
      end
      write_file_root "#{backup_directory}/src_backup_changes.txt", lines.join("\n")
      write_file_root "#{backup_directory}/src_backup_changes.html", __backup_changes_html__(changes)
      nil
    end

    def backup_create_index
      write_file_root "#{backup_directory}/src_backup.css", backup_css
      write_file_root "#{backup_directory}/src_backup_index.html", backup_html
      nil
    end

    def __backup_head__
      "    <title>Tarnwick Source Code Backup</title>\n" \
      "    <link rel=\"stylesheet\" type=\"text/css\" media=\"all\" href=\"src_backup.css\" />\n"
    end

    def __backup_changes_html__ changes
      items = changes.map do |key, entry|
        latest = entry[:latest_file].to_s
        base = latest.split("/")[-1] || latest
        "<li><a href='/#{__backup_escape_html__ base}'>#{__backup_escape_html__(entry[:key] || key)}</a></li>"
      end
      location = begin
        get_game_dir_url("../tmp/src_backup/archived")
      rescue Exception
        ""
      end
      "<html>\n" \
      "  <head>\n" +
        __backup_head__ +
        "  </head>\n" \
        "  <body>\n" \
        "    <script>\n" \
        "      async function submitForm() {\n" \
        "        await fetch(\"/tarn/eval/\", {\n" \
        "          method: 'POST',\n" \
        "          headers: { 'Content-Type': 'application/json' },\n" \
        "          body: JSON.stringify({ code: '$kex.open_game_dir \"../tmp/src_backup/archived\"' })\n" \
        "        });\n" \
        "      }\n" \
        "    </script>\n" \
        "    <h1>Backup Archive</h1>\n" \
        "    <form onsubmit=\"submitForm(); return false;\">\n" \
        "      Location: #{__backup_escape_html__ location}\n" \
        "      <button type=\"button\" onclick=\"submitForm()\">Open Archive on Computer</button>\n" \
        "    </form>\n" \
        "    <h1>Recently Changed</h1>\n" \
        "<ul>" + items.join("\n") + "</ul>" \
        "  </body>\n" \
        "</html>\n"
    end

    def backup_html
      "<html>\n" \
      "  <head>\n" +
        __backup_head__ +
        "  </head>\n" \
        "  <body>\n" \
        "    <h1>Tarnwick Source Code Backup</h1>\n" \
        "    <div id='content' itemscope itemtype=\"backup-information\">\n" \
        "      This directory holds the changes made to the game's code while the engine was running.\n" \
        "      The links below list them.\n" \
        "      <br />\n" \
        "      <a itemprop=\"changes\" href=\"/src_backup_changes.txt\">src_backup_changes.txt</a>\n" \
        "      <br />\n" \
        "      <a href=\"/src_backup_changes.html\">src_backup_changes.html</a>\n" \
        "    </div>\n" \
        "  </body>\n" \
        "</html>\n"
    end

    def backup_css
      "body {\n" \
      "  font-family: -apple-system, \"Helvetica Neue\", Arial, sans-serif;\n" \
      "  max-width: 56em;\n" \
      "  margin: 2em auto;\n" \
      "  padding: 0 1em;\n" \
      "  line-height: 1.5;\n" \
      "  color: #222;\n" \
      "  background: #fafafa;\n" \
      "}\n" \
      "h1 {\n" \
      "  font-size: 1.5em;\n" \
      "  border-bottom: 1px solid #ddd;\n" \
      "  padding-bottom: 0.25em;\n" \
      "}\n" \
      "a {\n" \
      "  color: #0b5fa5;\n" \
      "  text-decoration: none;\n" \
      "}\n" \
      "a:hover {\n" \
      "  text-decoration: underline;\n" \
      "}\n" \
      "code, pre {\n" \
      "  font-family: Menlo, Consolas, monospace;\n" \
      "  background: #f0f0f0;\n" \
      "  padding: 0.1em 0.3em;\n" \
      "}\n" \
      "ul {\n" \
      "  padding-left: 1.5em;\n" \
      "}\n" \
      "li {\n" \
      "  margin: 0.2em 0;\n" \
      "}\n"
    end

    # Paths and names are text, never markup.
    def __backup_escape_html__ text
      escaped = text.to_s.gsub("&") { "&amp;" }.gsub("<") { "&lt;" }.gsub(">") { "&gt;" }
      escaped.gsub("\"") { "&quot;" }.gsub("'") { "&#39;" }
    end
  end
end
