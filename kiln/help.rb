# NOX::Help: the texts that tell a developer what each kind of primitive
# must answer. Used in the errors raised when a primitive cannot be drawn.
module NOX
  module Help
    PRIMITIVE_CONTRACTS = {
      solid: "A solid (rectangle) must respond to:\n  x, y, w, h, r, g, b, a\n" \
             "and may respond to:\n  blendmode_enum, anchor_x, anchor_y\n" \
             "(a solid without w and h is a triangle: x, y, x2, y2, x3, y3).",
      border: "A border must respond to:\n  x, y, w, h, r, g, b, a\n" \
              "and may respond to:\n  blendmode_enum, anchor_x, anchor_y",
      sprite: "A sprite must respond to:\n  x, y, w, h, path\n" \
              "and may respond to:\n  angle, a, r, g, b, tile_x, tile_y, tile_w, tile_h,\n" \
              "  flip_horizontally, flip_vertically, angle_anchor_x, angle_anchor_y,\n" \
              "  source_x, source_y, source_w, source_h, blendmode_enum, anchor_x, anchor_y\n" \
              "(a sprite without w and h is a textured triangle: x, y, x2, y2, x3, y3, path,\n" \
              "  and optionally source_x, source_y ... source_x3, source_y3).",
      screenshot: "A screenshot must respond to:\n  path, x, y, w, h\n" \
                  "and may respond to the same optional attributes as a sprite.",
      label: "A label must respond to:\n  x, y, text\n" \
             "and may respond to:\n  size_enum, alignment_enum, r, g, b, a, font,\n" \
             "  vertical_alignment_enum, blendmode_enum, size_px, anchor_x, anchor_y",
      line: "A line must respond to:\n  x, y, x2, y2, r, g, b, a\n" \
            "(or x, y, w, h) and may respond to:\n  blendmode_enum",
    }

    def self.primitive_contract(kind)
      PRIMITIVE_CONTRACTS[kind] || PRIMITIVE_CONTRACTS.values.join("\n\n")
    end

    def self.unknown_primitive_text(object)
      "* ERROR:\n#{object}\n\nI don't know how to use the above #{object.class} with SDL's FFI. Please\n" \
      "add a method on the object called ~primitive_marker~ that\n" \
      "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
      "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n\n"
    end

    def self.docs_primitives
      "* DOCS: Primitives\n\n" + PRIMITIVE_CONTRACTS.map { |kind, text| "** #{kind}\n#{text}" }.join("\n\n")
    end
  end
end

DocsOrganizer.register(NOX::Help)
