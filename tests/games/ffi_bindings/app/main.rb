# Runs the native binding cases once inside the engine, prints one
# "N passed, N failed" line and quits. The e2e test also checks the files
# these cases leave behind and places shared/from_install.txt beside the
# engine before the run.

require "app/table.rb"

# delete works in the write directory (the installation directory outside
# production); the game directory sits inside it.
def ffi_relative_game_dir
  base = $kex.ffi_file.get_base_dir
  game = $kex.ffi_file.get_game_dir
  rel = game.start_with?(base) ? game[base.length..-1] : game
  rel = rel[1..-1] while rel.start_with?("/")
  rel
end

def ffi_raised(&block)
  block.call
  :nothing_raised
rescue Exception => e
  [e.class, e.message]
end

def ffi_cases
  file = $kex.ffi_file
  mrb = $kex.ffi_mrb
  rel = ffi_relative_game_dir
  [
    # Seeded random numbers
    ["srand(1) then five rand(10)", -> { srand(1); Array.new(5) { rand(10) } }, [5, 9, 4, 8, 3]],
    ["first raw outputs for seed 1", -> { r = Random.new(1); Array.new(3) { r.rand(2**32) } },
     [1791095845, 4282876139, 3093770124]],
    ["rand without a limit after srand(1)", -> { srand(1); (rand - 1791095845 / 4294967295.0).abs < 1e-9 }, true],
    ["seed -1 equals seed 1", -> { srand(-1); a = rand(1000); srand(1); a == rand(1000) }, true],
    ["seed 2.9 equals seed 2", -> { srand(2.9); a = rand(1000); srand(2); a == rand(1000) }, true],
    ["seed 2**32 + 1 draws like 1 and is returned whole", -> { srand(2**32 + 1); a = rand(1000); [srand(1), a == rand(1000)] },
     [4294967297, true]],
    # Compared as text: this VM's == misjudges two equal Integers beyond 2**62.
    ["lowest Integer seed is clamped", -> { srand(-9223372036854775807 - 1); srand(1).to_s }, "9223372036854775807"],
    ["NaN seed counts as 0", -> { srand(Float::NAN); srand(1) }, 0],
    ["rand(0) and rand(nil) give Floats", -> { [rand(0).class, rand(nil).class] }, [Float, Float]],
    ["rand(1) is always 0", -> { Array.new(20) { rand(1) }.uniq }, [0]],
    ["rand of a String raises TypeError", -> { ffi_raised { rand("10") } }, [TypeError, "can't convert String to Integer"]],
    ["two-element shuffle keeps order on an odd output", -> { srand(1); [:a, :b].shuffle }, [:a, :b]],
    ["shuffle consumes length - 1 outputs", -> { srand(1); [1, 2, 3].shuffle!; r = Random.new(1); r.rand; r.rand; rand(2**32) == r.rand(2**32) }, true],
    ["Random::DEFAULT is a Random", -> { Random::DEFAULT.class }, Random],

    # Code evaluation
    ["parse of valid text", -> { mrb.parse("x = 1") }, "Syntax OK"],
    ["parse reports line and column", -> { mrb.parse("x=1\ny=(\nz=2") }, "line 3:3: syntax error, unexpected $end, expecting ')'\n"],
    ["eval runs at top level and returns nil", -> { [mrb.eval("$ffi_eval_ran = 6 * 7"), $ffi_eval_ran] }, [nil, 42]],
    ["eval propagates exceptions", -> { ffi_raised { mrb.eval("raise ArgumentError, 'boom'") } }, [ArgumentError, "boom"]],
    ["eval raises SyntaxError", -> { ffi_raised { mrb.eval("x = (") }.first }, SyntaxError],
    ["dump_codegen of broken text returns", -> { FFI::Compiler.new.dump_codegen("x = (") }, nil],

    # Files
    ["write creates directories", -> { file.write("a/b/c.txt", "x") }, true],
    ["read back what was written", -> { file.read("a/b/c.txt") }, "x"],
    ["NUL bytes round-trip", -> { file.write("bin.dat", "a\0b\0"); file.read("bin.dat") }, "a\0b\0"],
    ["append twice concatenates", -> { file.append("log.txt", "one"); file.append("log.txt", "two"); file.read("log.txt") }, "onetwo"],
    ["write_root goes under the base directory", -> { file.write_root("root_written.txt", "R") }, true],
    ["stat of a missing path", -> { file.stat("missing.txt") }, nil],
    ["mtime of a missing path", -> { file.mtime("missing.txt") }, -1],
    ["stat keys in order", -> { file.stat("a/b/c.txt").keys },
     [:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type]],
    ["stat of a file", -> { s = file.stat("a/b/c.txt"); [s[:file_size], s[:file_type], s[:readonly]] }, [1, :regular, false]],
    ["list merges the mounted directories", -> { file.list("shared").sort }, ["from_game.txt", "from_install.txt"]],
    ["delete of a missing file raises", -> { ffi_raised { file.delete(rel + "/no_such_file.txt") } },
     [RuntimeError, "Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"]],
    ["delete removes a file", -> { file.write("to_delete.txt", "d"); [file.delete(rel + "/to_delete.txt"), file.path_exists("to_delete.txt")] },
     [nil, false]],
    ["a NUL in a path raises ArgumentError", -> { ffi_raised { file.stat("a\0b") }.first }, ArgumentError],
    ["a non-String path raises TypeError", -> { ffi_raised { file.stat(5) }.first }, TypeError],
  ]
end

def tick args
  run_table_once do
    ffi_cases.each { |name, body, expected| check(name, expected) { body.call } }
  end
end
