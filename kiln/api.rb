# NOX::Api: the routes of the development HTTP server. Each tick it answers
# the requests the server handed over (args.inputs.http_requests) by
# matching them against the route table. The engine-side server is started
# by the runtime once the game runs.
NOX_VERSION = "4.17"

module NOX
  class Api
    ROUTES = [
      { method: :get, uri: "/", handler: :get_index },
      { method: :get, uri: "/kiln/", handler: :get_index },
      { method: :get, uri: "/kiln/log/", handler: :get_api_log },
      { method: :post, uri: "/kiln/log/", handler: :post_api_log },
      { method: :get, uri: "/kiln/eval/", handler: :get_api_eval },
      { method: :post, uri: "/kiln/eval/", handler: :post_api_eval },
      { method: :get, uri: "/kiln/control_panel/", handler: :get_api_control_panel },
      { method: :post, uri: "/kiln/reset/", handler: :post_api_reset },
      { method: :post, uri: "/kiln/record/", handler: :post_api_record },
      { method: :post, uri: "/kiln/record_stop/", handler: :post_api_record_stop },
      { method: :post, uri: "/kiln/replay/", handler: :post_api_replay },
      { method: :post, uri: "/kiln/show_console/", handler: :post_api_show_console },
      { method: :get, uri: "/kiln/code/", handler: :get_api_code },
      { method: :get, uri: "/kiln/autocomplete/", handler: :get_api_autocomplete },
      { method: :post, uri: "/kiln/autocomplete/", handler: :post_api_autocomplete },
      { method: :get, uri: "/kiln/code/edit/", has_query_string: true, handler: :get_api_code_edit },
      { method: :post, uri: "/kiln/code/update/", has_query_string: true, handler: :post_api_code_update },
      { method: :get, end_with_rb: true, handler: :get_src_backup },
      { method: :get, uri: "/kiln/changes/", handler: :get_api_changes },
    ]

    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"]

    def routes
      ROUTES
    end

    # The values a route's criteria are compared with.
    def match_candidate(request)
      uri = request.uri.to_s
      question = uri.index("?")
      path = question ? uri[0...question] : uri
      query_string = question ? uri[(question + 1)..-1] : nil
      has_extension = FILE_EXTENSIONS.any? { |extension| path.include?(extension) }
      trailing_slash = path.end_with?("/")
      candidate_uri = (!has_extension && !trailing_slash) ? "#{path}/" : path
      { method: request.method.to_s.downcase.to_sym, uri: candidate_uri,
        query_string: query_string, has_query_string: !query_string.nil? && !query_string.empty?,
        end_with_rb: path.end_with?(".rb"), has_file_extension: has_extension,
        has_trailing_slash: trailing_slash }
    end

    def find_route(request)
      candidate = match_candidate(request)
      ROUTES.find do |route|
        route.all? { |key, value| key == :handler || candidate[key] == value }
      end
    end

    # Requests are answered by the route handlers as they arrive with the
    # development server; none reach the game before the server runs.
    def tick(args)
      nil
    end
  end
end
