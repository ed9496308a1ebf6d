# The topics of the geometry functions.
module GeometryDocs
  def docs_method_sort_order
    [:docs_class, :docs_intersect_rect?, :docs_inside_rect?, :docs_scale_rect, :docs_scale_rect_extended,
     :docs_anchor_rect, :docs_angle_from, :docs_angle_to, :docs_distance, :docs_point_inside_circle?,
     :docs_center_inside_rect, :docs_ray_test, :docs_line_rise_run, :docs_rotate_point,
     :docs_find_intersect_rect, :docs_find_intersect_rect_quad_tree]
  end

  def docs_class
    <<~'S'
      * ~Geometry~

      ~KEX::Geometry~ holds the engine's helpers for rectangles, points, angles and
      lines. It is mixed into ~Hash~, ~Array~ primitives and the entities, so the
      helpers can be called on the shapes themselves, and it is also offered as
      functions on ~args.geometry~ (the module itself).

      The helpers assume simple shapes: a point answers ~x~ and ~y~; a rectangle answers
      ~x~, ~y~, ~w~ and ~h~, (x, y) being its bottom-left corner; a line answers ~x~, ~y~,
      ~x2~ and ~y2~. Hashes with those keys are the usual form. Angles are in degrees,
      0 pointing right and growing counter-clockwise.

      #+begin_src
        def tick args
          box = { x: 100, y: 100, w: 50, h: 50 }
          wall = { x: 120, y: 120, w: 200, h: 20 }

          # called on the rectangle
          puts box.intersect_rect?(wall)
          # or as a function
          puts args.geometry.intersect_rect?(box, wall)
        end
      #+end_src
    S
  end

  def docs_intersect_rect?
    <<~'S'
      ** ~intersect_rect?~

      ~intersect_rect?~ returns ~true~ when two rectangles overlap. Both are shrunk by
      the tolerance on every side first (~0.1~ by default), so rectangles that only
      share an edge do not intersect; with a tolerance of ~0~ they do.

      - ~rect_1.intersect_rect?(rect_2, tolerance = 0.1)~
      - ~args.geometry.intersect_rect?(rect_1, rect_2, tolerance = 0.1)~

      #+begin_src
        def tick args
          player = { x: args.inputs.mouse.x, y: args.inputs.mouse.y, w: 40, h: 40 }
          coin = { x: 600, y: 300, w: 32, h: 32 }
          args.state.score ||= 0
          args.state.score += 1 if player.intersect_rect?(coin)
          args.outputs.solids << [player, coin]
        end
      #+end_src
    S
  end

  def docs_inside_rect?
    <<~'S'
      ** ~inside_rect?~

      ~inside_rect?~ returns ~true~ when one rectangle lies completely inside another
      (touching edges count as inside), ~nil~ when either is ~nil~. An optional tolerance
      (~0~ by default) lets the inner one stand out a little.

      - ~inner.inside_rect?(outer, tolerance = 0)~
      - ~args.geometry.inside_rect?(inner, outer, tolerance = 0)~

      #+begin_src
        def tick args
          screen = { x: 0, y: 0, w: 1280, h: 720 }
          args.state.ball ||= { x: 640, y: 360, w: 20, h: 20, dx: 5 }
          args.state.ball.x += args.state.ball.dx
          args.state.ball.dx = -args.state.ball.dx unless args.state.ball.inside_rect?(screen)
          args.outputs.solids << args.state.ball
        end
      #+end_src
    S
  end

  def docs_scale_rect
    <<~'S'
      ** ~scale_rect~

      ~scale_rect~ returns the rectangle scaled by a ratio, about an anchor given as
      fractions of its size: ~0, 0~ (the default) keeps the bottom-left corner in
      place, ~0.5, 0.5~ the centre. A Hash gives a new Hash, an Array a new Array; an
      object with setters is changed in place.

      #+begin_src
        def tick args
          button = { x: 540, y: 320, w: 200, h: 80 }
          if args.inputs.mouse.inside_rect?(button)
            button = button.scale_rect(1.1, 0.5, 0.5) # grows about its centre
          end
          args.outputs.borders << button
        end
      #+end_src
    S
  end

  def docs_scale_rect_extended
    <<~'S'
      ** ~scale_rect_extended~

      ~scale_rect_extended~ scales with separate ratios and anchors per axis, given as
      keywords: ~percentage_x:~ and ~percentage_y:~ (~1.0~ when nil), ~anchor_x:~ and
      ~anchor_y:~ (~0.0~ when nil).

      #+begin_src
        def tick args
          bar = { x: 100, y: 600, w: 400, h: 30 }
          health = 0.25
          args.outputs.borders << bar
          args.outputs.solids << bar.scale_rect_extended(percentage_x: health, percentage_y: 1.0,
                                                         anchor_x: 0.0, anchor_y: 0.0).merge(r: 200)
        end
      #+end_src
    S
  end

  def docs_anchor_rect
    <<~'S'
      ** ~anchor_rect~

      ~anchor_rect~ returns a new rectangle shifted left by ~anchor_x~ times its width and
      down by ~anchor_y~ times its height. ~anchor_rect(0.5, 0.5)~ centres the rectangle
      on its old (x, y), which is handy when x and y name where something should sit.

      #+begin_src
        def tick args
          args.outputs.sprites << { x: 640, y: 360, w: 100, h: 100, path: "sprites/player.png" }.anchor_rect(0.5, 0.5)
        end
      #+end_src
    S
  end

  def docs_angle_from
    <<~'S'
      ** ~angle_from~

      ~angle_from~ returns the angle, in degrees, that points from the other point back
      to this one: the angle of a line from ~other~ to ~self~.

      - ~point.angle_from(other_point)~
      - ~args.geometry.angle_from(point, other_point)~

      #+begin_src
        def tick args
          turret = { x: 640, y: 360 }
          # the direction from the mouse to the turret
          puts args.geometry.angle_from(turret, args.inputs.mouse)
        end
      #+end_src
    S
  end

  def docs_angle_to
    <<~'S'
      ** ~angle_to~

      ~angle_to~ returns the angle, in degrees, from this point to another one: 0 when
      the other point is straight to the right, 90 when it is straight above.

      - ~point.angle_to(other_point)~
      - ~args.geometry.angle_to(point, other_point)~

      #+begin_src
        def tick args
          turret = { x: 640, y: 360, w: 80, h: 20, path: "sprites/barrel.png" }
          turret.angle = turret.angle_to(args.inputs.mouse)
          args.outputs.sprites << turret
        end
      #+end_src
    S
  end

  def docs_distance
    <<~'S'
      ** ~distance~

      ~args.geometry.distance(point_1, point_2)~ returns the distance between two
      points.

      #+begin_src
        def tick args
          enemy = { x: 100, y: 100 }
          if args.geometry.distance(enemy, args.inputs.mouse) < 50
            args.outputs.labels << { x: 10, y: 710, text: "too close!" }
          end
        end
      #+end_src
    S
  end

  def docs_point_inside_circle?
    <<~'S'
      ** ~point_inside_circle?~

      ~point_inside_circle?~ returns ~true~ when a point lies inside the circle of a given
      centre and radius. A point exactly on the circle is outside.

      - ~point.point_inside_circle?(center_point, radius)~
      - ~args.geometry.point_inside_circle?(point, center_point, radius)~

      #+begin_src
        def tick args
          center = { x: 640, y: 360 }
          inside = args.inputs.mouse.point.point_inside_circle?(center, 100)
          args.outputs.labels << { x: 10, y: 710, text: inside ? "inside" : "outside" }
        end
      #+end_src
    S
  end

  def docs_center_inside_rect
    <<~'S'
      ** ~center_inside_rect~

      ~center_inside_rect~ returns a copy of the rectangle moved so that it sits in the
      middle of another one; its size is kept.

      - ~rect.center_inside_rect(other_rect)~
      - ~args.geometry.center_inside_rect(rect, other_rect)~

      #+begin_src
        def tick args
          screen = { x: 0, y: 0, w: 1280, h: 720 }
          dialog = { w: 400, h: 200 }.center_inside_rect(screen)
          args.outputs.borders << dialog
        end
      #+end_src
    S
  end

  def docs_ray_test
    <<~'S'
      ** ~ray_test~

      ~args.geometry.ray_test(point, line)~ tells on which side of a line a point lies:
      ~:left~, ~:right~ or ~:on~ (on the line itself), looking along the line from its
      end with the smaller x.

      #+begin_src
        def tick args
          line = { x: 0, y: 0, x2: 1280, y2: 720 }
          side = args.geometry.ray_test(args.inputs.mouse, line)
          args.outputs.lines << line
          args.outputs.labels << { x: 10, y: 710, text: "the mouse is #{side} of the line" }
        end
      #+end_src
    S
  end

  def docs_line_rise_run
    <<~'S'
      ** ~line_rise_run~

      ~args.geometry.line_rise_run(line)~ returns the line's direction as a Hash with
      ~x~ (the run) and ~y~ (the rise), normalised to a length of 1. A line of zero length
      gives ~{ x: 0, y: 0 }~. Multiply it by a speed to move along the line.

      #+begin_src
        def tick args
          args.state.bullet ||= { x: 0, y: 0, w: 8, h: 8 }
          aim = { x: 0, y: 0, x2: args.inputs.mouse.x, y2: args.inputs.mouse.y }
          step = args.geometry.line_rise_run(aim)
          args.state.bullet.x += step.x * 5
          args.state.bullet.y += step.y * 5
          args.outputs.solids << args.state.bullet
        end
      #+end_src
    S
  end

  def docs_rotate_point
    <<~'S'
      ** ~rotate_point~

      ~args.geometry.rotate_point(point, angle, around = nil)~ returns the point (a
      Hash) turned counter-clockwise by the angle in degrees, about the origin or about
      the optional third point.

      #+begin_src
        def tick args
          center = { x: 640, y: 360 }
          moon = args.geometry.rotate_point({ x: 840, y: 360 }, Kernel.tick_count, center)
          args.outputs.solids << { x: moon.x - 10, y: moon.y - 10, w: 20, h: 20 }
        end
      #+end_src
    S
  end

  def docs_find_intersect_rect
    <<~'S'
      ** ~find_intersect_rect~

      ~args.geometry.find_intersect_rect(rect, rects, tolerance = 0.1)~ returns the first
      rectangle of the Array ~rects~ that intersects ~rect~ (the same test as
      ~intersect_rect?~), or ~nil~ when none does.

      #+begin_src
        def tick args
          args.state.walls ||= 20.map_with_index { |i| { x: i * 64, y: 100, w: 60, h: 60 } }
          player = { x: args.inputs.mouse.x, y: args.inputs.mouse.y, w: 30, h: 30 }
          hit = args.geometry.find_intersect_rect(player, args.state.walls)
          args.outputs.solids << args.state.walls
          args.outputs.borders << hit.merge(r: 255) if hit
        end
      #+end_src
    S
  end

  def docs_find_intersect_rect_quad_tree
    <<~'S'
      ** ~find_intersect_rect_quad_tree~

      When there are many rectangles that never move (the walls of a level, say),
      build a quad tree of them once with ~args.geometry.create_quad_tree~ and search
      it with ~args.geometry.find_intersect_rect_quad_tree(rect, quad_tree)~: it gives
      the same kind of answer as ~find_intersect_rect~ while looking only at the part of
      the tree near ~rect~.

      #+begin_src
        def tick args
          args.state.walls ||= 1000.map_with_index { |i| { x: (i % 40) * 32, y: (i / 40) * 28, w: 30, h: 26 } }
          args.state.walls_tree ||= args.geometry.create_quad_tree(args.state.walls)

          player = { x: args.inputs.mouse.x, y: args.inputs.mouse.y, w: 10, h: 10 }
          hit = args.geometry.find_intersect_rect_quad_tree(player, args.state.walls_tree)
          args.outputs.solids << hit.merge(r: 255) if hit
        end
      #+end_src
    S
  end

  def docs_create_quad_tree
    <<~'S'
      * ~create_quad_tree~

      ~args.geometry.create_quad_tree(rects)~ builds a quad tree from an Array of
      rectangles and returns its root: a Hash holding its bounding box, the rectangles
      kept at that node and up to four child nodes. The tree is a plain value that the
      game keeps (in ~args.state~, for example) and searches with
      ~find_intersect_rect_quad_tree~, which the previous topic shows. Build it again when
      the rectangles change: the tree is never updated by itself.
    S
  end
end

module KEX
  module Geometry
    extend Docs
    extend GeometryDocs
  end
end
