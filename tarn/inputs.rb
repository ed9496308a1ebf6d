module KEX
  # stand-in for the input model: the objects and fields the runtime and
  # games reach, holding their start values; nothing feeds them yet.
  class Inputs
    attr_reader :controllers, :keyboard, :mouse, :touch
    attr_accessor :finger_one, :finger_two, :finger_left, :finger_right, :text, :history, :http_requests, :headset

    def initialize
      @controllers = [KEX::Controller.new, KEX::Controller.new, KEX::Controller.new, KEX::Controller.new]
      @keyboard = KEX::Keyboard.new
      @mouse = KEX::Mouse.new
      @touch = {}
      @text = []
      @http_requests = []
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def controller_one
      @controllers[0]
    end

    def controller_two
      @controllers[1]
    end

    def controller_three
      @controllers[2]
    end

    def controller_four
      @controllers[3]
    end

    # stand-in: the input model's serialization
    def serialize
      { keyboard: {}, mouse: { x: @mouse.x, y: @mouse.y }, controllers: [], touch: {} }
    end
  end

  # stand-in for a set of keyboard or controller keys: every key reads nil
  class KeyboardKeys
    def method_missing name, *args
      nil
    end
  end

  # stand-in for the keyboard of the input model
  class Keyboard
    attr_accessor :key_down, :key_held, :key_up, :has_focus

    def initialize
      @key_down = KEX::KeyboardKeys.new
      @key_held = KEX::KeyboardKeys.new
      @key_up = KEX::KeyboardKeys.new
      @has_focus = false
    end
  end

  # stand-in for the mouse of the input model
  class Mouse
    attr_accessor :x, :y, :click, :up, :wheel, :has_focus, :moved

    def initialize
      @x = 0
      @y = 0
      @has_focus = false
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end
  end

  # stand-in for one game controller of the input model
  class Controller
    attr_reader :key_down, :key_held, :key_up, :connected

    def initialize
      @key_down = KEX::KeyboardKeys.new
      @key_held = KEX::KeyboardKeys.new
      @key_up = KEX::KeyboardKeys.new
      @connected = false
    end
  end
end
