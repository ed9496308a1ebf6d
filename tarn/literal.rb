module KEX
  # Ruby literal text of saved data. The native layer gives the module its
  # methods (bridge/literal*.cpp), all of which walk with explicit stacks:
  #
  #   write(value, strict = false)  the text the core types' inspect gives
  #       (Hash, Array, Symbol, String, Integer, Float, nil, true, false;
  #       entities as their attribute tables, after refreshing their
  #       entity_keys_by_ref). With strict set, anything that would not
  #       load back (a value without a literal form, a container that
  #       contains itself, nesting deeper than MAX_DEPTH) raises WriteError;
  #       otherwise such values print as inspect prints them ({...} and
  #       [...] for the repeats).
  #   inspect_text(value)  the lenient text without refreshing anything.
  #   excerpt(value, limit)  at most limit bytes of that text, then "...".
  #   parse(text)  the value of one literal. It never evaluates anything:
  #       constants, method calls, operators and interpolation are
  #       ParseErrors naming the line and column, with an excerpt.
  #   rebuild(value)  entity Hashes of parsed data back into entities.
  #   load(text)  parse and rebuild in one pass (what loading a save does).
  #   load_entity(open_entity, data)  data's pairs, rebuilt, into the entity.
  #   keys_by_ref(pairs)  an entity's shared-reference table.
  #
  # Floats are written as the shortest text that reads back as the very
  # value the VM holds.
  module Literal
    class ParseError < StandardError
    end

    # Raised for data that has no literal form that loads back.
    class WriteError < StandardError
    end
  end
end
