# Runs a table of FFI::Misc and cvar cases once, prints the tally, quits.

require "app/table.rb"

def run_cases
  misc = $kex.ffi_misc
  check "float cvar registered", true, misc.cvar_register("test.speed", "a speed", "float", "1.5")
  check "float cvar value", 1.5, misc.cvar_get("test.speed")
  check "float cvar in $cvars", "float", $cvars["test.speed"].type
  check "Cvar#value", 1.5, $cvars["test.speed"].value
  $cvars["test.speed"].value = 2.25
  check "Cvar#value=", 2.25, misc.cvar_get("test.speed")
  check "unknown type refused", false, misc.cvar_register("test.d", "d", "double", "1")
  check "unknown type not registered", nil, misc.cvar_get("test.d")
  check "uint keeps its range", true, misc.cvar_register("test.u", "u", "uint", "4294967295")
  check "uint value", 4294967295, misc.cvar_get("test.u")
  check "bool Yes is false", true, misc.cvar_register("test.b", "b", "bool", "Yes")
  check "bool value", false, misc.cvar_get("test.b")
  check "string cvar", true, misc.cvar_register("test.s", "s", "string", "hello")
  check "string value", "hello", misc.cvar_get("test.s")
  check "metadata locked", true, misc.cvar_islocked("game_metadata.gameid")
  check "metadata in $cvars", true, $cvars["game_metadata.gameid"].locked
  check "metadata set refused", false, misc.cvar_set("game_metadata.gameid", "other")
  check "metadata unchanged", "ffimisc", misc.cvar_get("game_metadata.gameid")
  # Registering a locked name again would shadow it with a new value.
  check "locked cvar not registered again", false,
        misc.cvar_register("game_metadata.deployment", "shadow", "bool", "true")
  check "locked cvar keeps its value", false, misc.cvar_get("game_metadata.deployment")
  check "locked cvar stays locked", true, misc.cvar_islocked("game_metadata.deployment")
  check "$cvars keeps the locked cvar", "True if this is a production build",
        $cvars["game_metadata.deployment"].description
  check "unknown islocked", false, misc.cvar_islocked("no.such.cvar")
  check "pending set accepted", true, misc.cvar_set("later.value", "7")
  check "pending applied", true, misc.cvar_register("later.value", "later", "int", "1")
  check "pending value", 7, misc.cvar_get("later.value")
  check "device_size", [], misc.device_size
  check "clipboard is a String", String, misc.getclipboard.class
  address = misc.get_local_ip_address
  check "local address", true, address.nil? || (address.is_a?(String) && !address.start_with?("127"))
  check "log returns nil", nil, misc.log(nil, 2, "from the game table")
  check "server port refused", nil, misc.httpserver_init(70000)
  misc.add_controller_config "03000000aaaa0000bbbb000000000000,Fake Pad,a:b0,platform:Linux,"
  misc.add_controller_config "03000000aaaa0000bbbb000000000000,Fake Pad,a:b0,platform:Linux,"
  raised = begin
    misc.cvar_get(42)
    false
  rescue TypeError
    true
  end
  check "non-String raises TypeError", true, raised
end

def tick args
  run_table_once { run_cases }
end
