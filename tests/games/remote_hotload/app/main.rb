# Both sides of remote hot-load run this game: the development machine as
# it is, the device with the two marker files added by the test. Each load
# of a file says which version it is.
require "app/helper.rb"

$main_version = "main v1"
puts "loaded #{$main_version}"

def tick args
  puts "ticking" if args.state.tick_count == 30
  args.outputs.labels << { x: 20, y: 700, text: "#{$main_version}, #{$helper_version}" }
end
