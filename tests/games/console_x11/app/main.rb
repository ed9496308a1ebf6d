# The game under the developer console in a real window. It fills the
# canvas with one colour, so that what the console draws over it can be
# told apart, and writes what the console shows to "console_status.txt"
# whenever it changes:
#   ready TICK
#   console VISIBLE READY PROGRESS REASON INPUT_INSPECT
#   metrics LINE_HEIGHT LETTER_W LETTER_H
#   notification MESSAGE_INSPECT
# Keys the game itself reacts to (it sees them only while the console is
# closed): t shows a toast, n a notification.
GAME_COLOR = [200, 30, 30]

def note text
  $status_lines << text
end

def tick args
  $status_lines = []
  console = $kex.console
  # Until the console first opens its log is kept empty, so that the
  # overlay's first picture holds no text but the prompt's.
  $opened ||= console.visible?
  console.clear unless $opened
  unless $started
    $started = true
    style = console.font_style
    note "ready #{args.tick_count}"
    note "metrics #{style.line_height_px} #{style.letter_size[0]} #{style.letter_size[1]}"
  end
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: GAME_COLOR[0], g: GAME_COLOR[1], b: GAME_COLOR[2] }
  keys = args.inputs.keyboard.key_down
  console.toast :game_toast, "a toast from the game" if keys.t
  $kex.notify! "a notification from the game" if keys.n
  status = "console #{console.visible?} #{console.ready?} #{console.slide_progress.round(3)} " \
           "#{console.show_reason.inspect} #{console.current_input_str.inspect}"
  note status if status != $last_status
  $last_status = status
  message = $kex.instance_variable_get(:@notification_message)
  notification = "notification #{message.inspect}"
  note notification if notification != $last_notification
  $last_notification = notification
  $kex.append_file "console_status.txt", $status_lines.map { |l| l + "\n" }.join unless $status_lines.empty?
end
