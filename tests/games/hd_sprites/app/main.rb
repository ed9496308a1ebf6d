# HD sprite variants. The e2e test writes the sprites (see
# tests/e2e/test_hd_sprites.py). The game draws them every tick; with
# --expect_scale N it takes one screenshot once the render scale class is
# N, waits for the file, then runs its table of the scan's cases and quits.

require "app/table.rb"

def variants chosen
  value = {}
  [100, 125, 150, 200, 250, 300, 400].each { |c| value[:"texture_#{c}"] = chosen[c][0] }
  [100, 125, 150, 200, 250, 300, 400].each { |c| value[:"texture_#{c}_scale_enum"] = chosen[c][1] }
  value
end

def same_for_all path, scale = 100
  [100, 125, 150, 200, 250, 300, 400].map { |c| [c, [path, scale]] }.to_h
end

def run_cases
  kex = $kex
  # 250, 300 and 400 take the choice of 125, 150 and 200; those without a
  # file of their own take the plain file.
  hd = { 200 => ["sprites/hero@200.png", 200], 400 => ["sprites/hero@200.png", 200] }
  hero = same_for_all("sprites/hero.png").merge(hd)
  hero2x = same_for_all("sprites/hero@2x.png").merge(hd)
  hero0200 = same_for_all("sprites/hero@0200.png").merge(hd)
  rock = same_for_all("sprites/sub/rock.png").merge(300 => ["sprites/sub/rock@300.png", 300])
  expected = {
    "sprites/hero.png" => variants(hero),
    # hero@2x and hero@0200 are no scales: more plain files of hero's group
    "sprites/hero@2x.png" => variants(hero2x),
    "sprites/hero@0200.png" => variants(hero0200),
    "sprites/sub/rock.png" => variants(rock),
    # a 20-digit scale (to_i would raise) is no scale either
    "sprites/big.png" => variants(same_for_all("sprites/big.png")),
    "sprites/big@99999999999999999999.png" => variants(same_for_all("sprites/big@99999999999999999999.png")),
  }
  atlas = kex.get_texture_atlas "sprites"
  check "atlas keys", expected.keys.sort, atlas.keys.sort
  expected.each { |key, value| check "atlas #{key}", value, atlas[key] }
  check "the json beside hero.png is never a variant", false, atlas.values.any? { |v| v.values.include?("sprites/hero.json") }
  check "a lone file has no entry", nil, atlas["sprites/tree.png"]
  check "two @ join no group", nil, atlas["sprites/a@b@200.png"]
  check "a variant without its plain file has no entry", [], atlas.keys.select { |k| k.include?("odd") }
  ["../assets", nil, "", ".", "./", " sprites ", "/sprites/", "/"].each do |dir|
    check "directory #{dir.inspect} scans sprites", expected.keys.sort, kex.get_texture_atlas(dir).keys.sort
  end
  check "a directory that cannot be listed", {}, kex.get_texture_atlas("nothing_here")
  check "another directory is scanned from its own root", ["sprites/sub/rock.png"], kex.get_texture_atlas("sprites/sub").keys

  entry = ->(path) { kex.__get_texture_atlas_entry__ "sprites", { path: path } }
  check "entry of a variant",
        { path: "sub/rock@300.png", dirname: "sprites/sub", basename: "rock@300", atlas_basename: "rock",
          atlas_scale_enum: 300, extension: "png" }, entry.("sprites/sub/rock@300.png")
  check "entry without extension", ["noext", "", 100], entry.("sprites/noext").values_at(:basename, :extension, :atlas_scale_enum)
  check "entry with two dots", ["a.b", "png"], entry.("sprites/a.b.png").values_at(:basename, :extension)
  check "entry of a dot file", [".png", "png"], entry.("sprites/.png").values_at(:basename, :extension)
  check "entry with two @", [nil, nil], entry.("sprites/a@b@200.png").values_at(:atlas_basename, :atlas_scale_enum)
  check "entry with a negative scale", -5, entry.("sprites/h@-5.png")[:atlas_scale_enum]
  check "entry with an empty scale", ["h", 100], entry.("sprites/h@.png").values_at(:atlas_basename, :atlas_scale_enum)
  check "entry with a 20-digit scale", 100, entry.("sprites/h@12345678901234567890.png")[:atlas_scale_enum]
end

def draw args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 100, y: 100, w: 4, h: 4, path: "sprites/hero.png" }
  # The top-right quarter of hero: source rectangles stay in logical units.
  args.outputs.sprites << { x: 200, y: 100, w: 2, h: 2, path: "sprites/hero.png",
                            source_x: 2, source_y: 2, source_w: 2, source_h: 2 }
  args.outputs.sprites << { x: 300, y: 100, w: 4, h: 4, path: "sprites/tree.png" }
end

# --deep_sprites N: the test made sprites/ and N folders below it, with
# deep.png and deep@200.png at the bottom; the scan must find them.
def run_deep_cases depth
  key = "sprites/" + "d/" * depth + "deep.png"
  atlas = $kex.get_texture_atlas "sprites"
  check "the variant #{depth} folders deep", "sprites/" + "d/" * depth + "deep@200.png",
        atlas[key] && atlas[key][:texture_200]
end

def tick args
  draw args
  deep = $kex.cli_arguments[:deep_sprites]
  return run_table_once { run_deep_cases deep.to_i } if deep
  expected = $kex.cli_arguments[:expect_scale]
  unless expected
    run_table_once { run_cases }
    return
  end
  scale = args.grid.native_scale_enum
  if scale != $last_scale
    puts "render scale class #{scale}"
    $last_scale = scale
  end
  return if scale.to_s != expected
  unless $shot_requested
    args.outputs.screenshots << { x: 90, y: 90, w: 230, h: 30, path: "shot.png" }
    $shot_requested = true
    return
  end
  run_table_once { run_cases } if $kex.ffi_file.path_exists("shot.png")
end
