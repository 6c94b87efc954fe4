# NOX::ReadMeDocs and NOX::ReadMe: the read-me texts shown by the console's
# `docs` command.
module NOX
  module ReadMeDocs
    def self.docs_hello_world
      "* DOCS: Hello World\n" \
      "A game is a folder with ~app/main.rb~ that defines ~tick~:\n\n" \
      "  def tick args\n" \
      "    args.outputs.labels << { x: 640, y: 360, text: \"Hello World!\", alignment_enum: 1 }\n" \
      "  end\n\n" \
      "~tick~ runs 60 times a second. Keep what must last between ticks in ~args.state~."
    end

    def self.docs_console
      "* DOCS: The Console\n" \
      "Press the backtick key to open it. Type Ruby and press Enter; ~args~ and ~nox~\n" \
      "are available, and local variables persist between commands."
    end
  end

  module ReadMe
    def self.text
      ReadMeDocs.docs_hello_world
    end
  end
end

DocsOrganizer.register(NOX::ReadMeDocs)
