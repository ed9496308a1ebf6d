# The accessor cache at scale: in one tick, 200,000 live Hashes read and
# written through it, 5,000 render-target passes made, and 100,000 triangle
# solids drawn (the drawing reads their x3 and y3 through the cache). The
# next tick checks what the drawing left.

require "app/table.rb"

HASHES = 200_000
TRIANGLES = 100_000
TARGETS = 5_000

def first_tick args
  check("first reads and writes of #{HASHES} live Hashes", [0, HASHES, true]) do
    failures = 0
    $hashes = Array.new(HASHES) do |i|
      h = { hp: i }
      begin
        failures += 1 unless h.hp == i
        h.mp = i * 2
      rescue StandardError
        failures += 1
      end
      h
    end
    sample = $hashes[HASHES - 1]
    [failures, $hashes.count { |h| h.mp == h[:hp] * 2 },
     sample.singleton_methods.include?(:hp) && sample.singleton_methods.include?(:mp=)]
  end
  check("#{TARGETS} render targets in one tick", TARGETS) do
    TARGETS.times do |i|
      target = args.outputs[:"target_#{i}"]
      target.w = 2
      target.h = 2
      target.solids << { x: 0, y: 0, w: 1, h: 1, r: 255 }
    end
    args.passes.count { |pass| pass.target.to_s.start_with?("target_") }
  end
  $triangles = Array.new(TRIANGLES) do |i|
    x = i % 1200
    { x: x, y: 10, x2: x + 4, y2: 10, x3: x + 2, y3: 14, r: 0, g: 0, b: 255 }
  end
  args.outputs.solids << $triangles
end

def tick args
  case Kernel.tick_count
  when 1
    first_tick args
  when 2
    check("every triangle was read through its own accessors", TRIANGLES) do
      $triangles.count { |t| t.singleton_methods.include?(:x3) && t.singleton_methods.include?(:y3) }
    end
  when 4
    report_results
  end
end
