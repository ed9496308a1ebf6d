# The runtime's JSON and XML parsing, on texts and on files of the game,
# as a table of cases; prints the tally and quits. Also run with a full
# collection after every native call into Ruby.

require "app/table.rb"

def element name, children, attributes = nil
  node = { type: :element, name: name, children: children }
  node[:attributes] = attributes if attributes
  node
end

def content text
  { type: :content, data: text }
end

def run_cases
  kex = $kex
  check "json values", { "a" => [1, 2.5, 3], "b" => { "c" => nil, "d" => true } },
        kex.parse_json('{"a": [1, 2.5, 3.0], "b": {"c": null, "d": true}}')
  check "json integral numbers are Integers", [Integer, Float, Integer],
        kex.parse_json("[1, 2.5, 3.0]").map(&:class)
  check "json 1e300 is a Float", Float, kex.parse_json("1e300").class
  # Integers beyond 2^53 arrive rounded: cJSON keeps doubles.
  check "json 2^53 + 1 rounds", "9007199254740992", kex.parse_json("9007199254740993").to_s
  check "json first value only", [1], kex.parse_json("[1] [2]")
  check "json repeated key keeps its first place", [["k", 2], ["z", 0]],
        kex.parse_json('{"k": 1, "z": 0, "k": 2}').to_a
  check "json keys are Strings", [String], kex.parse_json('{"k": 1}').keys.map(&:class)
  check "json empty text", nil, kex.parse_json("")
  check "json malformed", nil, kex.parse_json('{"a": [1, 2}')
  # A raw NUL is no JSON wherever it stands: nil, nothing raised.
  check "json raw NUL gives nil", [nil] * 5,
        ["[1]\0", "[\"a\0\"]", "\0[1]", "{\"k\0\": 1}", "[1] \0 [2]"].map { |text| kex.parse_json(text) }
  check "json raw NUL in a file gives nil", nil, kex.parse_json_file("data/raw_nul.json")
  # An escaped NUL keeps every byte of its string or key.
  check "json NUL in a value", [4, [120, 0, 121, 122]],
        (v = kex.parse_json('{"a":"x\u0000yz"}')["a"]; [v.length, v.bytes])
  check "json NUL in a key", [[4, [107, 0, 101, 121]], 1],
        (h = kex.parse_json('{"k\u0000ey": 1}'); [[h.keys[0].length, h.keys[0].bytes], h["k\0ey"]])
  check "json NUL keys stay apart", { "k\0a" => 1, "k\0b" => 2 }, kex.parse_json('{"k\u0000a": 1, "k\u0000b": 2}')
  check "json \\u without four hex digits is refused, not cut", nil, kex.parse_json('["ab\uZZZZcd"]')
  check "json NUL file", { "name\0tag" => "a\0b", "list" => ["\0", "plain"] }, kex.parse_json_file("data/nul.json")
  check "json file", ["caves", 1.5, %w[bat slime]],
        (doc = kex.parse_json_file("data/level.json"); [doc["name"], doc["spawn"]["x"], doc["enemies"].map { |e| e["kind"] }])
  check "json broken file", nil, kex.parse_json_file("data/broken.json")
  check "json missing file", nil, kex.parse_json_file("data/none.json")

  check "xml document", element(nil, [element("a", [content("hi"), element("b", [])], { "x" => "1" })]),
        kex.parse_xml('<a x="1">hi<b/></a>')
  check "xml strip by default drops white space", [element("r", [element("i", [])])],
        kex.parse_xml("<r>\n  <i/>\n</r>")[:children]
  check "xml without strip keeps it", [content("\n  "), element("i", []), content("\n")],
        kex.parse_xml("<r>\n  <i/>\n</r>", false)[:children][0][:children]
  check "xml empty text", nil, kex.parse_xml("")
  check "xml unclosed root", nil, kex.parse_xml("<a><b/>")
  check "xml nesting beyond the name stack", nil, kex.parse_xml("<abc>" * 2100 + "</abc>" * 2100)
  check "xml declared entity is not expanded", nil,
        kex.parse_xml('<!DOCTYPE a [<!ENTITY e "zz">]><a>&e;</a>')
  check "xml file", [element("row", [content("1 2")]), element("door", [], { "name" => "north", "locked" => "" })],
        kex.parse_xml_file("data/map.xml")[:children][0][:children]
  check "xml file attributes", { "w" => "2", "h" => "1" }, kex.parse_xml_file("data/map.xml")[:children][0][:attributes]
  check "xml broken file", nil, kex.parse_xml_file("data/broken.xml")
  check "xml missing file", nil, kex.parse_xml_file("data/none.xml")

  # Many documents in a row, with garbage in between, stay whole.
  docs = (0...40).map { |i| kex.parse_json("[#{i}, {\"s\": \"#{"x" * i}\"}]") }
  xmls = (0...40).map { |i| kex.parse_xml("<n i='#{i}'>#{"y" * i}</n>") }
  GC.start
  check "json documents stay whole", true, docs.each_with_index.all? { |d, i| d == [i, { "s" => "x" * i }] }
  check "xml documents stay whole", true,
        xmls.each_with_index.all? { |d, i| d[:children][0][:attributes]["i"] == i.to_s && (i == 0 || d[:children][0][:children][0][:data] == "y" * i) }
end

def tick args
  run_table_once { run_cases }
end
