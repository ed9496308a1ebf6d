# The runtime's file services in whatever layout the test starts the game
# in: each name must mean one file for read, write, list and delete. The
# results go to layout_results.txt through write_file (standard output is
# quiet in production), then the game quits.
require "app/table.rb"

def layout_cases kex
  check("write then read", "A") { kex.write_file("data/a.txt", "A"); kex.read_file("data/a.txt") }
  check("append twice then read", "onetwo") do
    kex.append_file("data/log.txt", "one")
    kex.append_file("data/log.txt", "two")
    kex.read_file("data/log.txt")
  end
  check("list names the written files and the game's own, nothing of the installation",
        ["a.txt", "log.txt", "shipped.txt", "sub"]) do
    kex.write_file("data/sub/b.txt", "B")
    kex.list_files("data").sort
  end
  check("list of a missing folder", []) { kex.list_files("nowhere") }
  check("stat of a written file", [1, :regular]) { s = kex.stat_file("data/a.txt"); [s[:file_size], s[:file_type]] }
  check("delete of a non-empty folder", [RuntimeError, "Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"]) do
    raised { kex.delete_file("data/sub") }
  end
  check("delete then read, list and stat", [nil, nil, ["log.txt", "shipped.txt", "sub"], nil]) do
    [kex.delete_file("data/a.txt"), kex.read_file("data/a.txt"), kex.list_files("data").sort, kex.stat_file("data/a.txt")]
  end
  check("delete of a missing file", [RuntimeError, "Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"]) do
    raised { kex.delete_file("data/a.txt") }
  end
  check("delete_file_if_exist of a missing file", nil) { kex.delete_file_if_exist("data/a.txt") }
  check("delete_file_if_exist? deletes what was written", [true, nil]) do
    kex.write_file("data/c.txt", "C")
    [kex.delete_file_if_exist?("data/c.txt"), kex.read_file("data/c.txt")]
  end
  check("the written file's place", true) { kex.write_file("where.txt", "here") }

  # Every writer refuses a path that would leave the game's directories.
  escape = "../../../../../outside.txt"
  [["write_file", -> { kex.write_file escape, "x" }],
   ["append_file", -> { kex.append_file escape, "x" }],
   ["write_file_root", -> { kex.write_file_root escape, "x" }],
   ["append_file_root", -> { kex.append_file_root escape, "x" }],
   ["an absolute path", -> { kex.write_file "/tmp/tarnwick-layout-abs.txt", "x" }],
   ["a backslash", -> { kex.write_file "data\\..\\..\\x.txt", "x" }],
   ["a NUL", -> { kex.write_file "data/x.txt\0../../y", "x" }],
   ["delete_file", -> { kex.delete_file "../main.rb" }]].each do |name, call|
    check("#{name} refuses an unsafe path", [ArgumentError, true]) do
      error = raised { call.call }
      [error && error[0], !!(error && error[1].include?("Refused the path"))]
    end
  end
  # "linked" is a link the test made to a folder outside the game holding
  # victim.txt: no writer follows it out.
  [["write_file", -> { kex.write_file "linked/victim.txt", "x" }],
   ["append_file", -> { kex.append_file "linked/victim.txt", "x" }],
   ["write_file of a new file", -> { kex.write_file "linked/new/made.txt", "x" }],
   ["delete_file", -> { kex.delete_file "linked/victim.txt" }]].each do |name, call|
    check("#{name} refuses a link out of the game", [ArgumentError, true]) do
      error = raised { call.call }
      [error && error[0], !!(error && error[1].include?("Refused the path") && error[1].include?("outside"))]
    end
  end
  check("serialize_state refuses to write outside", [RuntimeError, true]) do
    error = raised { kex.serialize_state escape, { a: 1 } }
    [error && error[0], !!(error && error[1].include?("could not be written"))]
  end
end

def tick args
  return unless args.tick_count == 0
  layout_cases args.kex
  failed = $results.reject { |r| r[1] }
  lines = failed.map { |r| "FAIL #{r[0]}: expected #{r[2].inspect}, got #{r[3].inspect}" }
  lines << "#{$results.length - failed.length} passed, #{failed.length} failed"
  args.kex.write_file "layout_results.txt", lines.join("\n")
  args.kex.request_quit
end
