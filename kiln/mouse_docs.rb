# MouseDocs: documentation texts of args.inputs.mouse.
module MouseDocs
  def self.docs_mouse
    "* DOCS: ~args.inputs.mouse~\n" \
    "~x~, ~y~: the position in logical pixels (origin bottom left).\n" \
    "~click~: a point with ~x~, ~y~ and ~created_at~ on the tick of a click, else nil.\n" \
    "~up~: the same for a release. ~held~: true between a click and its release.\n" \
    "~wheel~: nil, or a Hash with ~x~ and ~y~ on ticks the wheel moved.\n" \
    "~button_left~, ~button_middle~, ~button_right~: the buttons held now."
  end
end

DocsOrganizer.register(MouseDocs)
