# NOX::Api::Pages: the HTML of the development server's pages (index,
# eval, control panel, code list, editor, autocomplete test page). Each page
# is one self-contained document: the style sheet and the few lines of
# script it needs are inline, because the server sends every response with
# "Cross-Origin-Embedder-Policy: require-corp" and serves nothing else the
# page could load. Simulation thread (pages are built while routing).
module NOX
  class Api
    module Pages
      LINKS = [
        ["/", "Home"],
        ["/docs.html", "Docs"],
        ["/src_backup_changes.html", "Source Code Backup"],
        ["/kiln/control_panel/", "Control Panel"],
        ["/kiln/eval/", "Console"],
        ["/kiln/log/", "Logs"],
        ["/kiln/code/", "Code"],
      ]

      STYLE = <<~CSS
        :root { --ink: #1d2330; --muted: #5d6678; --accent: #3b6fd8; --line: #d9dee8; --paper: #f6f7fa; }
        * { box-sizing: border-box; }
        body { margin: 0; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: var(--paper); }
        header { background: #1d2330; color: #fff; padding: 0.8em 1.5em; display: flex; flex-wrap: wrap; align-items: baseline; gap: 1.5em; }
        header .brand { font-weight: 600; letter-spacing: 0.02em; }
        nav ul { list-style: none; margin: 0; padding: 0; display: flex; flex-wrap: wrap; gap: 1em; }
        nav a { color: #c9d6f5; text-decoration: none; }
        nav a:hover { color: #fff; text-decoration: underline; }
        main { max-width: 960px; margin: 1.5em auto; padding: 0 1.5em; }
        h1 { font-size: 1.5em; margin: 0 0 0.6em; }
        a { color: var(--accent); }
        textarea, input[type=text], input[type=number] { width: 100%; font: 14px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; padding: 0.6em; border: 1px solid var(--line); border-radius: 6px; background: #fff; }
        textarea { min-height: 12em; resize: vertical; }
        button { font: inherit; padding: 0.5em 1.2em; border: 0; border-radius: 6px; background: var(--accent); color: #fff; cursor: pointer; }
        button:hover { filter: brightness(1.1); }
        button:disabled { opacity: 0.6; cursor: default; }
        .row { display: flex; gap: 0.8em; align-items: center; margin: 0.8em 0; flex-wrap: wrap; }
        .hint { color: var(--muted); font-size: 0.9em; }
        .panel { display: grid; grid-template-columns: repeat(auto-fill, minmax(180px, 1fr)); gap: 0.8em; }
        .panel button { padding: 1em; }
        .status { min-height: 1.5em; color: var(--muted); }
        pre, .result { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 0.6em 0.8em; white-space: pre-wrap; word-break: break-word; font: 14px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; margin: 0.4em 0; }
        .result:empty { display: none; }
        ol.history { list-style: none; padding: 0; }
        ol.history li { margin-bottom: 0.8em; }
        ol.history .code { color: var(--muted); }
        ul.files li { margin: 0.3em 0; font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
      CSS

      def html_escape(text)
        text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;")
            .gsub("\"", "&quot;").gsub("'", "&#39;")
      end

      def link_list_html
        items = LINKS.map { |href, label| "<li><a href=\"#{href}\">#{label}</a></li>" }
        "<nav><ul class=\"links\">#{items.join}</ul></nav>"
      end

      # A complete document: the header with the link list, then `body`.
      def page_html(title, body, script = nil)
        script_tag = script ? "<script>\n#{script}</script>\n" : ""
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" \
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" \
        "<title>#{html_escape(title)}</title>\n<style>\n#{STYLE}</style>\n</head>\n<body>\n" \
        "<header><span class=\"brand\">Marrowlark</span>#{link_list_html}</header>\n" \
        "<main>\n#{body}\n</main>\n#{script_tag}</body>\n</html>\n"
      end

      # Script shared by the pages that post JSON and show the answer.
      POST_JSON_SCRIPT = <<~JS
        async function postJson(url, payload) {
          const response = await fetch(url, {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(payload),
          });
          return { ok: response.ok, status: response.status, text: await response.text() };
        }
      JS

      def index_page
        body = <<~HTML
          <h1>Marrowlark Game Toolkit Documentation</h1>
          <p>The development server of the running game. It answers on this machine only.</p>
          <ul class="files">
          #{LINKS.map { |href, label| "<li><a href=\"#{href}\">#{label}</a> <span class=\"hint\">#{href}</span></li>" }.join("\n")}
          </ul>
        HTML
        page_html("Marrowlark Game Toolkit Documentation", body)
      end

      def eval_page
        body = <<~HTML
          <h1>Eval</h1>
          <form id="eval-form">
            <label for="code" class="hint">Ruby code, evaluated inside the running game.</label>
            <textarea id="code" name="code" spellcheck="false" autofocus>$args.state</textarea>
            <div class="row">
              <button type="submit" id="submit">Evaluate</button>
              <span class="hint">Ctrl+Enter evaluates too.</span>
            </div>
          </form>
          <div id="result" class="result" aria-live="polite"></div>
          <ol id="history" class="history"></ol>
        HTML
        script = POST_JSON_SCRIPT + <<~JS
          const form = document.getElementById("eval-form");
          const code = document.getElementById("code");
          const submit = document.getElementById("submit");
          const result = document.getElementById("result");
          const history = document.getElementById("history");
          form.addEventListener("submit", async (event) => {
            event.preventDefault();
            const source = code.value;
            submit.disabled = true;
            result.textContent = "Evaluating...";
            let answer;
            try {
              answer = (await postJson("/kiln/eval/", { code: source })).text;
            } catch (error) {
              answer = "The request failed: " + error;
            }
            submit.disabled = false;
            result.textContent = answer;
            const item = document.createElement("li");
            const asked = document.createElement("pre");
            asked.className = "code";
            asked.textContent = source;
            const answered = document.createElement("pre");
            answered.textContent = answer;
            item.append(asked, answered);
            history.prepend(item);
          });
          code.addEventListener("keydown", (event) => {
            if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              form.requestSubmit();
            }
          });
        JS
        page_html("Eval", body, script)
      end

      CONTROL_PANEL_BUTTONS = [
        ["/kiln/show_console/", "Show Console"],
        ["/kiln/reset/", "Reset Game"],
        ["/kiln/record/", "Record Gameplay"],
        ["/kiln/record_stop/", "Stop Recording"],
        ["/kiln/replay/", "Replay Recording"],
      ]

      def control_panel_page
        buttons = CONTROL_PANEL_BUTTONS.map do |url, label|
          "<button type=\"button\" data-url=\"#{url}\">#{label}</button>"
        end
        body = <<~HTML
          <h1>Control Panel</h1>
          <p class="hint">Recording starts with the seed 100 and is saved as replay.txt; Replay Recording plays replay.txt.</p>
          <div class="panel">
          #{buttons.join("\n")}
          </div>
          <p id="status" class="status" aria-live="polite"></p>
        HTML
        script = POST_JSON_SCRIPT + <<~JS
          const status = document.getElementById("status");
          for (const button of document.querySelectorAll("button[data-url]")) {
            button.addEventListener("click", async () => {
              status.textContent = button.textContent + "...";
              try {
                const answer = await postJson(button.dataset.url, {});
                status.textContent = answer.ok ? button.textContent + ": done." : button.textContent + ": failed (" + answer.status + ").";
              } catch (error) {
                status.textContent = button.textContent + ": the request failed: " + error;
              }
            });
          }
        JS
        page_html("Control Panel", body, script)
      end

      def code_page(paths)
        items = paths.map do |path|
          "<li><a href=\"/kiln/code/edit/?file=#{html_escape(path)}\">#{html_escape(path)}</a></li>"
        end
        list = items.empty? ? "<p class=\"hint\">No script file has been loaded yet.</p>" : "<ul class=\"files\">\n#{items.join("\n")}\n</ul>"
        body = "<h1>Code</h1>\n<p class=\"hint\">The game's script files. Saving one reloads it in the running game.</p>\n#{list}\n#{link_list_html}"
        page_html("Code", body)
      end

      def code_edit_page(file, contents)
        body = <<~HTML
          <h1>#{html_escape(file)}</h1>
          <form id="edit-form" data-file="#{html_escape(file)}">
            <textarea id="code" name="code" spellcheck="false" style="min-height: 28em">#{html_escape(contents)}</textarea>
            <div class="row">
              <button type="submit" id="update">Update</button>
              <span class="hint">Ctrl+S saves too. The game reloads the file when it is saved.</span>
            </div>
          </form>
          <p id="status" class="status" aria-live="polite"></p>
        HTML
        script = POST_JSON_SCRIPT + <<~JS
          const form = document.getElementById("edit-form");
          const status = document.getElementById("status");
          async function save() {
            status.textContent = "Saving...";
            try {
              const url = "/kiln/code/update/?file=" + form.dataset.file;
              const answer = await postJson(url, { code: document.getElementById("code").value });
              status.textContent = answer.ok ? "Saved at " + new Date().toLocaleTimeString() + "." : "Saving failed (" + answer.status + "): " + answer.text;
            } catch (error) {
              status.textContent = "The request failed: " + error;
            }
          }
          form.addEventListener("submit", (event) => { event.preventDefault(); save(); });
          document.addEventListener("keydown", (event) => {
            if (event.key === "s" && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              save();
            }
          });
        JS
        page_html(file, body, script)
      end

      def autocomplete_page
        body = <<~HTML
          <h1>Autocomplete</h1>
          <form id="complete-form">
            <label for="index" class="hint">Cursor index</label>
            <input type="number" id="index" name="index" value="6">
            <label for="text" class="hint">Text</label>
            <textarea id="text" name="text" spellcheck="false">$args.</textarea>
            <div class="row"><button type="submit">Suggest</button></div>
          </form>
          <pre id="result" aria-live="polite"></pre>
        HTML
        script = POST_JSON_SCRIPT + <<~JS
          document.getElementById("complete-form").addEventListener("submit", async (event) => {
            event.preventDefault();
            const answer = await postJson("/kiln/autocomplete/", {
              index: document.getElementById("index").value,
              text: document.getElementById("text").value,
            });
            document.getElementById("result").textContent = answer.text;
          });
        JS
        page_html("Autocomplete", body, script)
      end
    end
  end
end
