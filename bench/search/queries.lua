-- wrk script: cycles through the search texts given after "--" (already URL-encoded).
local queries = {}
local i = 0

function init(args)
  for _, a in ipairs(args) do queries[#queries + 1] = a end
end

function request()
  i = i % #queries + 1
  return wrk.format("GET", "/api/search?q=" .. queries[i])
end
