# NOX::Layout (args.layout): a grid of 48-pixel cells with 4-pixel gutters
# centred on the canvas, 24 columns by 12 rows in landscape and 12 by 24 in
# portrait, for placing UI without pixel arithmetic. Rows count from the top.
# rect(row:, col:, w:, h:) answers the rectangle covering those cells in the
# game's bottom-left coordinates. Simulation thread only.
module NOX
  class Layout
    CELL_SIZE = 48
    GUTTER = 4

    attr_reader :w, :h, :ratio_w, :ratio_h, :orientation, :row_count, :col_count,
                :margin_x, :margin_y

    def initialize(w, h, ratio_w, ratio_h, orientation)
      @w = w
      @h = h
      @ratio_w = ratio_w
      @ratio_h = ratio_h
      @orientation = orientation
      reset
    end

    # Recomputes the cell grid (after a reload or a change of size).
    def reset
      if @orientation == :portrait
        @col_count = 12
        @row_count = 24
      else
        @col_count = 24
        @row_count = 12
      end
      @margin_x = (@w - (@col_count * CELL_SIZE + (@col_count - 1) * GUTTER)) / 2.0
      @margin_y = (@h - (@row_count * CELL_SIZE + (@row_count - 1) * GUTTER)) / 2.0
      self
    end

    def cell_step
      CELL_SIZE + GUTTER
    end

    # The rectangle of `w` x `h` cells whose top-left cell is (row, col),
    # moved by dx, dy pixels. Fractional rows and columns are allowed.
    def rect(row: 0, col: 0, w: 1, h: 1, dx: 0, dy: 0)
      width = w * CELL_SIZE + (w - 1) * GUTTER
      height = h * CELL_SIZE + (h - 1) * GUTTER
      x = @margin_x + col * cell_step + dx
      y = @h - @margin_y - row * cell_step - height + dy
      { x: x, y: y, w: width, h: height, center: { x: x + width / 2.0, y: y + height / 2.0 } }
    end

    # A point of a cell: anchors 0..1 from its left and from its top.
    def point(row: 0, col: 0, row_anchor: 0.5, col_anchor: 0.5)
      r = rect(row: row, col: col)
      { x: r[:x] + r[:w] * col_anchor, y: r[:y] + r[:h] * (1 - row_anchor) }
    end

    # Borders around every cell, to see the layout while designing a screen.
    def debug_primitives(r: 0, g: 0, b: 0, a: 64)
      borders = []
      @row_count.times do |row|
        @col_count.times do |col|
          cell = rect(row: row, col: col)
          borders << { x: cell[:x], y: cell[:y], w: cell[:w], h: cell[:h], r: r, g: g, b: b, a: a,
                       primitive_marker: :border }
        end
      end
      borders
    end

    def serialize
      { w: @w, h: @h, orientation: @orientation, row_count: @row_count, col_count: @col_count }
    end
  end
end
