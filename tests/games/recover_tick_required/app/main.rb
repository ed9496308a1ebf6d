# The tick lives in a required file: nothing is missing.
require "app/tick.rb"
