-- SPDX-License-Identifier: MIT
-- The Lua module against the tools: every call's results and failures on a
-- table of documents are what tavrelonix-get and tavrelonix-set give on the
-- same file, and what an edit leaves is the file they leave, byte for byte.
-- Runs with Lua 5.1, LuaJIT and Lua 5.4; ctest sets LUA_CPATH to the build's
-- module and names the tools in TAVRELONIX_GET and TAVRELONIX_SET.
local tvx = require("tavrelonix")
local unpack = unpack or table.unpack

local GET = assert(os.getenv("TAVRELONIX_GET"), "TAVRELONIX_GET names tavrelonix-get")
local SET = assert(os.getenv("TAVRELONIX_SET"), "TAVRELONIX_SET names tavrelonix-set")
local EXAMPLES = assert(os.getenv("TAVRELONIX_EXAMPLES"), "TAVRELONIX_EXAMPLES names examples/")

local passed, failed = 0, 0

local function show(v)
    return type(v) == "string" and string.format("%q", v) or tostring(v)
end

local function check(ok, what)
    if ok then
        passed = passed + 1
    else
        failed = failed + 1
        io.stderr:write("FAIL: ", what, "\n")
    end
    return ok
end

local function same(got, want, what)
    return check(got == want, what .. ": got " .. show(got) .. ", want " .. show(want))
end

-- Files and the tools ---------------------------------------------------

local function quote(s)
    return "'" .. s:gsub("'", "'\\''") .. "'"
end

local function shell(command)
    local p = assert(io.popen(command))
    local out = p:read("*a")
    p:close()
    return out
end

local DIR = shell("mktemp -d"):gsub("\n$", "")
assert(DIR:match("^/"), "mktemp -d")

local function read(name)
    local f = io.open(name, "rb")
    if not f then
        return nil
    end
    local s = f:read("*a")
    f:close()
    return s
end

local function write(name, s)
    if s == nil then
        os.remove(name)
        return
    end
    local f = assert(io.open(name, "wb"))
    f:write(s)
    f:close()
end

-- Runs a program: its output, exit status and first line on stderr.
local function run(argv)
    local words = {}
    for i, a in ipairs(argv) do
        words[i] = quote(a)
    end
    local err = DIR .. "/stderr"
    local out = shell(table.concat(words, " ") .. " 2>" .. quote(err) .. "; echo \"$?\"")
    local status = tonumber(out:match("(%d+)\n$"))
    return out:gsub("%d+\n$", ""), status, ((read(err) or ""):match("^[^\n]*"))
end

-- What a tool's run means as a call's results: the value (or true) and
-- nothing else, or nil and the message it printed.
local function tool_message(line, tool)
    local prefix = tool:match("[^/]*$") .. ": "
    return line:sub(1, #prefix) == prefix and line:sub(#prefix + 1) or line
end

-- The documents and their paths -----------------------------------------

local DEVICE = assert(read(EXAMPLES .. "/device.xml"))

local DOCUMENTS = {
    device = DEVICE,
    mixed = [==[
<?xml version="1.0" encoding="UTF-8"?>
<root>
  <a>one</a>
  <a>two</a>
  <b x="1" y="a&amp;b">text &lt;b&gt;</b>
  <c><![CDATA[raw <data>]]></c>
  <d/>
  <e>  spaced  </e>
  <u>grüße</u>
  <list><item k="p">1</item><item k="q">2</item><item>3</item></list>
  <multi>line one
line two</multi>
</root>
]==],
    broken = "<root>\n  <a>1</a>\n  <b>2</c>\n</root>\n",
    long = "<root><t>" .. ("x"):rep(1100) .. "</t><s>short</s></root>\n",
    empty = "",
    missing = nil,
}
local NAMES = { "device", "mixed", "broken", "long", "empty", "missing" }

local PATHS = {
    "/config/system/hostname", "/config/net/dns[2]", "/config/serial/port[@name='rs485']/baud",
    "/config/system/watchdog/@enabled", "/config/net/dns", "/config/serial/port/@name",
    "/config/nothing", "/config/motd", "/config/system/location", "/config/serial/port[@name='rs485'][2]",
    "/root/a", "/root/a[2]", "/root/b/@y", "/root/b", "/root/c", "/root/d", "/root/e", "/root/u",
    "/root/list/item[@k='q']", "/root/list/item[3]", "/root/list/item/@k", "/root/multi", "/root/t",
    "/root/s", "/root/missing/@x", "config", "/a[0]", "/a b",
}

local function each_document(fn)
    for _, name in ipairs(NAMES) do
        local file = DIR .. "/" .. name .. ".xml"
        write(file, DOCUMENTS[name])
        fn(name, file)
    end
end

-- A failure's shape: nil, message, code and the details of the record.
local function check_failure(what, v, message, code, info, want_message)
    same(v, nil, what .. ": value")
    same(message, want_message, what .. ": message")
    check(type(code) == "number" and code > 0, what .. ": code " .. show(code))
    if check(type(info) == "table", what .. ": details") then
        same(info.code, code, what .. ": details' code")
        same(info.message, message, what .. ": details' message")
    end
end

-- Reading ---------------------------------------------------------------

local function test_get()
    each_document(function(name, file)
        for _, path in ipairs(PATHS) do
            local what = "get " .. name .. " " .. path
            local out, status, line = run({ GET, file, path })
            local v, message, code, info = tvx.get(file, path)
            if status == 0 then
                same(v, (out:gsub("\n$", "", 1)), what)
                same(message, nil, what .. ": no message")
            elseif status == 3 then
                same(v, nil, what .. ": absent")
                same(message, nil, what .. ": absent, no message")
            else
                check_failure(what, v, message, code, info, tool_message(line, GET))
            end
        end
    end)
end

-- Several paths in one call: the answers of one tool run, or its failure:
-- the paths that every document answers, and then all.
local function test_get_table()
    local answered = {}
    for _, path in ipairs(PATHS) do
        if not ({ ["/config/serial/port/@name"] = 1, ["/root/list/item/@k"] = 1, config = 1,
                 ["/a[0]"] = 1, ["/a b"] = 1 })[path] then
            answered[#answered + 1] = path
        end
    end
    for _, paths in ipairs({ answered, PATHS }) do
        each_document(function(name, file)
            local what = "get {" .. #paths .. " paths} " .. name
            local argv = { GET, file, unpack(paths) }
            local out, status, line = run(argv)
            local t, message, code, info = tvx.get(file, paths)
            if status == 1 or status == 2 then
                check_failure(what, t, message, code, info, tool_message(line, GET))
                return
            end
            if not check(type(t) == "table", what .. ": a table, not " .. show(message)) then
                return
            end
            same(t.n, #paths, what .. ": n")
            local lines = {}
            for i = 1, #paths do
                lines[i] = t[i] or ""
                same(t[i], tvx.get(file, paths[i]), what .. " [" .. i .. "] as alone")
            end
            same(table.concat(lines, "\n") .. "\n", out, what .. ": the tool's lines")
        end)
    end
    local t = tvx.get(DIR .. "/device.xml", {})
    check(type(t) == "table" and t.n == 0 and next(t, nil) == "n", "get {}: an empty table")
end
local function test_get_all()
    each_document(function(name, file)
        for _, path in ipairs(PATHS) do
            local what = "get_all " .. name .. " " .. path
            local out, status, line = run({ GET, "--all", file, path })
            local t, message, code, info = tvx.get_all(file, path)
            if status == 0 or status == 3 then
                if check(type(t) == "table", what .. ": a table, not " .. show(message)) then
                    same(#t == 0 and "" or table.concat(t, "\n") .. "\n", out, what)
                    same(#t == 0, status == 3, what .. ": none")
                end
            else
                check_failure(what, t, message, code, info, tool_message(line, GET))
            end
        end
    end)
end

local function test_items()
    each_document(function(name, file)
        local what = "items " .. name
        local out, status, line = run({ GET, "--list", file })
        local iterator, message, code, info = tvx.items(file)
        if status ~= 0 then
            check_failure(what, iterator, message, code, info, tool_message(line, GET))
            return
        end
        local lines = {}
        for path, text in assert(iterator, message) do
            lines[#lines + 1] = path .. "=" .. text .. "\n"
        end
        same(table.concat(lines), out, what)
        same(iterator(), nil, what .. ": over once done")
    end)

    -- The listing is read whole: the file is not locked while the loop
    -- runs, and the loop goes on over the version it read.
    local file = DIR .. "/items.xml"
    write(file, DEVICE)
    local listing = run({ GET, "--list", file })
    local seen = 0
    for _, text in tvx.items(file) do
        seen = seen + 1
        if seen == 1 then
            same(tvx.edit(file, function(e) e:set("/config/system/hostname", "changed") end, 0), true,
                "an edit inside the loop")
            same(text, "gw-0042", "the loop's first text")
        end
    end
    same(seen, select(2, listing:gsub("\n", "")), "items over the version read")
    same(tvx.get(file, "/config/system/hostname"), "changed", "the edit inside the loop")
end

-- What each failure is, beyond its message.
local function test_failure_details()
    local file = DIR .. "/details.xml"
    local cases = {
        { DOCUMENTS.missing, "/config/net/port", tvx.E_SYSTEM, { errno = 2, file = file } },
        { DOCUMENTS.broken, "/root/a", tvx.E_PARSE, { line = 3, file = file } },
        { DEVICE, "/config/serial/port/@name", tvx.E_SEVERAL, { path = "/config/serial/port/@name" } },
        { DOCUMENTS.long, "/root/t", tvx.E_TOO_LONG, {} },
        { DEVICE, "/a[0]", tvx.E_PATH, { path = "/a[0]", line = 0, column = 4 } },
    }
    for _, case in ipairs(cases) do
        write(file, case[1])
        local what = "details of " .. case[2]
        local v, message, code, info = tvx.get(file, case[2])
        same(v, nil, what)
        same(code, case[3], what .. ": code (" .. show(message) .. ")")
        for key, want in pairs(case[4]) do
            same(info and info[key], want, what .. ": " .. key)
        end
    end
end

-- Typed reads: the value of each kind where tavrelonix-get -t prints its
-- canonical form, or the tool's refusal.
local TYPED = {
    { "int8", "-0x80" }, { "int8", "0xFF" }, { "uint16:1..65535", " 0x1F90 " }, { "uint16:1..65535", "0" },
    { "int", "42abc" }, { "int", "" }, { "uint32", "4294967295" }, { "int32", "-2147483648" },
    { "uint64:0..9007199254740992", "9007199254740992" }, { "bool", "Yes" }, { "bool", "off" },
    { "bool", "2" }, { "choice:off,on,auto", " auto " }, { "choice:off,on,auto", "Auto" },
    { "string:3", " a " }, { "string:3", "abcd" },
}

local function typed_value(kind, line)
    if kind:match("^u?int") then
        return tonumber(line)
    elseif kind == "bool" then
        return line == "1"
    end
    return line
end

local function test_typed()
    local file = DIR .. "/typed.xml"
    for _, case in ipairs(TYPED) do
        local kind, text = case[1], case[2]
        local escaped = text:gsub("&", "&amp;"):gsub("<", "&lt;")
        write(file, "<c><a>" .. escaped .. "</a><v>" .. escaped .. "</v><v>" .. escaped .. "</v></c>")
        local what = "typed " .. kind .. " " .. show(text)
        local out, status, line = run({ GET, "-t", kind, file, "/c/a" })
        local v, message, code, info = tvx.get(file, "/c/a", nil, kind)
        local t, all_message = tvx.get_all(file, "/c/v", nil, kind)
        local list = tvx.get(file, { "/c/a", "/c/none" }, nil, kind)
        if status == 0 then
            local want = typed_value(kind, (out:gsub("\n$", "", 1)))
            same(v, want, what)
            same(type(v), type(want), what .. ": kind")
            same(message, nil, what .. ": no message")
            same(t and #t, 2, what .. ": get_all")
            same(t and t[2], want, what .. ": get_all's value")
            same(list and list[1], want, what .. ": in a table")
            same(list and list.n, 2, what .. ": in a table, n")
        else
            check_failure(what, v, message, code, info, tool_message(line, GET))
            same(code, tvx.E_TYPE, what .. ": code")
            same(info and info.path, "/c/a", what .. ": path")
            local _, _, all_line = run({ GET, "-t", kind, "--all", file, "/c/v" })
            same(t, nil, what .. ": get_all")
            same(all_message, tool_message(all_line, GET), what .. ": get_all's message")
        end
    end
    write(file, "<c><a>1</a></c>")
    same(tvx.get(file, "/c/none", nil, "int"), nil, "typed absent")
    same(tvx.get(file, "/c/a", nil, "int") + 1, 2, "a typed value is a number")
    -- Malformed types are the tool's usage errors; integer types whose
    -- values a Lua number cannot all hold (doubles in 5.1 and LuaJIT, 64-bit
    -- integers from 5.3) are refused before anything is read.
    local integers = math.type ~= nil
    local types = {
        { "int8:5..1", "tool" }, { "Int", "tool" }, { "choice:a,,b", "tool" }, { "uint64", "lua" },
        { "int64", integers and "ok" or "lua" }, { "int64:0..9007199254740993", integers and "ok" or "lua" },
        { "uint64:0..9007199254740992", "ok" }, { "int64:-9007199254740992..0", "ok" },
    }
    for _, case in ipairs(types) do
        local bad, kind = case[1], case[2]
        for _, call in ipairs({ tvx.get, tvx.get_all }) do
            local ok, err = pcall(call, file, "/c/a", nil, bad)
            local what = "type " .. bad .. ": " .. show(err)
            if kind == "tool" then
                local _, status, line = run({ GET, "-t", bad, file, "/c/a" })
                same(status, 2, "the tool's usage error for " .. bad)
                check(not ok and tostring(err):find(tool_message(line, GET), 1, true), what)
            elseif kind == "lua" then
                check(not ok and tostring(err):find("which a Lua number does not hold exactly", 1, true), what)
            else
                check(ok, what)
            end
        end
    end
end

-- Changing --------------------------------------------------------------

-- Each case: the document, the tool's option (or none: set) and its
-- arguments, which the edit gives as operations of that kind.
local EDITS = {
    { "device", nil, { "/config/net/port", "9090" } },
    { "device", nil, { "/config/serial/port[@name='rs485']/baud", "9600", "/config/net/dns[2]", "1.1.1.1",
        "/config/system/watchdog/@enabled", "no" } },
    { "device", nil, { "/config/serial/port[@name='can0']/baud", "500000" } },
    { "device", nil, { "/config/system/hostname", " spaces & <tags> \"quotes\" 'apos' grüße " } },
    { "device", nil, { "/config/system/hostname", "gw-0042" } },
    { "device", nil, { "/config/net/dns", "x" } },
    { "device", nil, { "/config/net/dns[4]", "x" } },
    { "device", nil, { "/config/serial/port/@name", "x" } },
    { "device", nil, { "config", "x" } },
    { "device", nil, { "/other/x", "1" } },
    { "device", nil, { "/config/system/hostname", "a\1b" } },
    { "device", nil, { "/config/system/hostname", ("y"):rep(1100) } },
    { "device", nil, { "/config/net/port/value", "1" } },
    { "device", "--add", { "/config/net/dns", "8.8.8.8", "/config/sensors/sensor[@id='4']", "" } },
    { "device", "--add", { "/config/net/dns[2]", "x" } },
    { "device", "--add", { "/config", "x" } },
    { "device", "--delete", { "/config/net/dns[1]", "/config/sensors/sensor[@id='2']",
        "/config/system/watchdog/@enabled" } },
    { "device", "--delete", { "/config/nothing" } },
    { "device", "--delete", { "/config/net/dns" } },
    { "mixed", nil, { "/root/u", "ÄÖÜ", "/root/d", "now", "/root/b/@z", "new" } },
    { "mixed", "--delete", { "/root/d", "/root/b/@x", "/root/list/item[@k='p']" } },
    { "broken", nil, { "/root/a", "1" } },
    { "empty", nil, { "/root/a", "1" } },
    { "missing", nil, { "/root/a", "1" } },
}

local function apply(option, args)
    return function(e)
        local step = option == "--delete" and 1 or 2
        for i = 1, #args, step do
            if option == "--delete" then
                e:delete(args[i])
            elseif option == "--add" then
                e:add(args[i], args[i + 1])
            else
                e:set(args[i], args[i + 1])
            end
        end
    end
end

-- The results of an edit (true) or a preview (the new version) against the
-- tool's status.
local function check_edit(what, status, line, r, message, code, info)
    if status == 0 then
        check(r == true or type(r) == "string", what .. ": " .. show(r) .. ", " .. show(message))
        same(message, nil, what .. ": no note")
    elseif status == 3 then
        check_failure(what, r, message, code, info, tool_message(line, SET))
        same(code, tvx.E_ABSENT, what .. ": code")
    else
        check_failure(what, r, message, code, info, tool_message(line, SET))
    end
end

local function test_edit()
    local file = DIR .. "/edit.xml"
    for _, case in ipairs(EDITS) do
        local name, option, args = case[1], case[2], case[3]
        local what = "edit " .. name .. " " .. (option or "set") .. " " .. args[1]
        local argv = { SET, file }
        if option then
            table.insert(argv, 2, option)
        end
        for _, a in ipairs(args) do
            argv[#argv + 1] = a
        end

        write(file, DOCUMENTS[name])
        local _, status, line = run(argv)
        local by_tool = read(file)
        write(file, DOCUMENTS[name])
        local r, message, code, info = tvx.edit(file, apply(option, args))
        check_edit(what, status, line, r, message, code, info)
        same(read(file), by_tool, what .. ": the file")

        write(file, DOCUMENTS[name])
        table.insert(argv, 2, "-n")
        local out, preview_status, preview_line = run(argv)
        r, message, code, info = tvx.preview(file, apply(option, args))
        check_edit("preview " .. what, preview_status, preview_line, r, message, code, info)
        if preview_status == 0 then
            same(r, out, "preview " .. what .. ": the new version")
        end
        same(read(file), DOCUMENTS[name], "preview " .. what .. ": the file unchanged")
    end
end

-- One edit of several kinds is the tool's runs one after the other.
local function test_edit_steps()
    local file = DIR .. "/steps.xml"
    write(file, DEVICE)
    run({ SET, file, "/config/net/dns[2]", "1.1.1.1", "/config/net/port", "80" })
    run({ SET, "--add", file, "/config/net/dns", "8.8.8.8" })
    run({ SET, "--delete", file, "/config/net/dns[1]" })
    run({ SET, file, "/config/net/dns[1]", "first" })
    local by_tool = read(file)
    write(file, DEVICE)
    same(tvx.edit(file, function(e)
        e:set("/config/net/dns[2]", "1.1.1.1")
        e:set("/config/net/port", 80)
        e:add("/config/net/dns", "8.8.8.8")
        e:delete("/config/net/dns[1]")
        e:set("/config/net/dns[1]", "first")
    end), true, "an edit of four steps")
    same(read(file), by_tool, "an edit of four steps: the file")
end

-- Nothing changes unless the function returns with every operation taken.
local function test_edit_abandoned()
    shell("mkdir " .. quote(DIR .. "/abandoned"))
    local file = DIR .. "/abandoned/abandoned.xml"
    write(file, DEVICE)
    local raised = {}
    local ok, err = pcall(tvx.edit, file, function(e)
        e:set("/config/net/port", "1")
        e:delete("/config/net/dns[1]")
        error(raised)
    end)
    check(not ok and rawequal(err, raised), "an edit raising: its error raised again, got " .. show(err))
    ok, err = pcall(tvx.edit, file, function(e)
        e:set("/config/net/port", "1")
        error("stop here")
    end)
    check(not ok and type(err) == "string" and err:find("stop here", 1, true), "a raised message: " .. show(err))
    same(read(file), DEVICE, "an edit raising: the file")

    -- A refused operation raises its message inside the function; the edit
    -- fails with it, and so does one whose function caught it.
    local r, message, code = tvx.edit(file, function(e)
        e:set("/config/net/port", "1")
        e:set("/config/serial/port/@name", "x")
        e:set("/config/net/mtu", "1")
    end)
    same(r, nil, "a refused operation")
    same(code, tvx.E_SEVERAL, "a refused operation: code (" .. show(message) .. ")")
    local caught, again
    r, message, code = tvx.edit(file, function(e)
        e:set("/config/net/port", "1")
        ok, caught = pcall(e.set, e, "/a[0]", "x")
        ok, again = pcall(e.set, e, "/config/net/mtu", "1")
    end)
    same(r, nil, "a refusal caught by the function")
    same(code, tvx.E_PATH, "a refusal caught by the function: code")
    same(caught, message, "a refusal caught by the function: its message raised")
    same(again, message, "the operation after a refusal: the refusal raised again")
    same(read(file), DEVICE, "refused operations: the file")

    -- The handle outlives its edit only as a userdata that refuses work.
    local kept
    same(tvx.edit(file, function(e) kept = e end), true, "an empty edit")
    ok, err = pcall(kept.set, kept, "/config/net/port", "1")
    check(not ok and tostring(err):find("edit has ended", 1, true), "an operation after the edit: " .. show(err))
    ok, err = pcall(kept.delete, kept, "/config/net/port")
    check(not ok and tostring(err):find("edit has ended", 1, true), "a delete after the edit: " .. show(err))
    same(read(file), DEVICE, "an empty edit: the file")
    same(shell("ls -A " .. quote(DIR .. "/abandoned")), "abandoned.xml\n", "no temporary file left")

    -- Yielding across the edit is an error like any other.
    local co = coroutine.create(function()
        return tvx.edit(file, function(e)
            e:set("/config/net/port", "1")
            coroutine.yield()
        end)
    end)
    ok, err = coroutine.resume(co)
    check(not ok, "a yield inside an edit: " .. show(err))
    same(read(file), DEVICE, "a yield inside an edit: the file")
end

-- Wrong arguments are Lua errors, raised before anything is read.
local function test_arguments()
    local file = DIR .. "/device.xml"
    local edit = function() end
    local cases = {
        { tvx.get, { nil, "/a" }, "#1" }, { tvx.get, { file, nil }, "#2" }, { tvx.get, { file, true }, "#2" },
        { tvx.get, { file, { "/a", 5 } }, "path 2 is not a string" },
        { tvx.get, { file, { "/a", "/b\0c" } }, "path 2 holds a NUL byte" },
        { tvx.get, { file .. "\0x", "/a" }, "file name holds a NUL byte" },
        { tvx.get, { file, "/config\0/x" }, "path holds a NUL byte" },
        { tvx.get, { file, "/a", "soon" }, "#3" },
        { tvx.get_all, { file, nil }, "#2" }, { tvx.get_all, { file, "/a\0" }, "NUL" },
        { tvx.items, { {} }, "#1" }, { tvx.items, { file, {} }, "#2" },
        { tvx.edit, { file, "not a function" }, "#2" }, { tvx.edit, { file, edit, "soon" }, "#3" },
        { tvx.preview, { nil, edit }, "#1" },
        { tvx.edit, { file, function(e) e:set("/config/net/port") end }, "#2" },
        { tvx.edit, { file, function(e) e:set("/config/net/port", "a\0b") end }, "value holds a NUL byte" },
        { tvx.edit, { file, function(e) e:add({}, "1") end }, "#1" },
        { tvx.edit, { file, function(e) e.delete("/config/net/port") end }, "tavrelonix.edit expected" },
    }
    for i, case in ipairs(cases) do
        local ok, err = pcall(case[1], unpack(case[2], 1, 3))
        check(not ok and tostring(err):find(case[3], 1, true), "arguments " .. i .. ": " .. show(err))
    end
    same(read(file), DEVICE, "wrong arguments: the file")
end

-- Another process holds the file's lock until told to let go.
local function with_lock_held(file, fn)
    local ready, release = DIR .. "/ready", DIR .. "/release"
    os.remove(ready)
    os.remove(release)
    local holder = assert(io.popen("flock -x " .. quote(file) .. " sh -c " .. quote(
        "touch " .. quote(ready) .. "; i=0; while [ ! -e " .. quote(release) .. " ] && [ $i -lt 600 ]; " ..
        "do sleep 0.05; i=$((i+1)); done")))
    for _ = 1, 600 do
        if read(ready) then
            break
        end
        os.execute("sleep 0.05")
    end
    fn()
    write(release, "")
    holder:close()
end

local function test_lock()
    local file = DIR .. "/locked.xml"
    write(file, DEVICE)
    local set = function(e) e:set("/config/net/port", "1") end
    local called = false
    local calls = {
        { "get", function() return tvx.get(file, "/config/net/port", 0.2) end },
        { "get {...}", function() return tvx.get(file, { "/config/net/port" }, 0) end },
        { "get_all", function() return tvx.get_all(file, "/config/net/dns", 0) end },
        { "items", function() return tvx.items(file, 0) end },
        { "edit", function() return tvx.edit(file, function(e) called = true set(e) end, 0.1) end },
        { "preview", function() return tvx.preview(file, set, 0) end },
    }
    with_lock_held(file, function()
        local _, status, line = run({ GET, "-w", "0.2", file, "/config/net/port" })
        same(status, 1, "the tool, the lock held")
        for _, call in ipairs(calls) do
            local v, message, code = call[2]()
            same(v, nil, call[1] .. ", the lock held")
            same(code, tvx.E_LOCKED, call[1] .. ", the lock held: code (" .. show(message) .. ")")
            if call[1] == "get" then
                same(message, tool_message(line, GET), "get, the lock held: the tool's message")
            end
        end
    end)
    same(called, true, "the edit's function runs before the lock is taken")
    same(read(file), DEVICE, "the lock held: the file")
    same(tvx.get(file, "/config/net/port", 0), "8080", "get once the lock is let go")
end

-- Handles left to the collector and failures of every kind leave no
-- descriptor open (and, under valgrind, no memory).
local function test_release()
    local pid = read("/proc/self/stat"):match("^%d+")
    local function descriptors()
        -- The program's own files: valgrind keeps its descriptors at the
        -- top of the range, and popen's own pipe may still be open in this
        -- process while ls runs.
        return shell("ls -l /proc/" .. pid .. "/fd 2>/dev/null | awk '$9 < 256 && $11 ~ /^\\// {n++} END {print n}'")
    end
    local file = DIR .. "/release.xml"
    write(file, DEVICE)
    collectgarbage()
    local before = descriptors()
    for _ = 1, 50 do
        tvx.items(file)
        local next_item = tvx.items(file)
        next_item()
        tvx.get(DIR .. "/missing.xml", "/a")
        tvx.get(file, { "/config/net/port", "/config/serial/port/@name" })
        tvx.get_all(file, "/config/net/dns")
        pcall(tvx.edit, file, function(e) e:set("/config/net/port", "1") error("no") end)
        tvx.edit(file, function(e) e:delete("/config/nothing") end)
        tvx.preview(file, function(e) e:set("/config/net/port", ("8"):rep(20000)) end)
    end
    collectgarbage()
    collectgarbage()
    same(descriptors(), before, "descriptors after many calls")
    same(read(file), DEVICE, "many calls: the file")
end

-- A preview larger than the module's first buffer.
local function test_large_preview()
    local file = DIR .. "/large.xml"
    local entries = {}
    for i = 1, 400 do
        entries[i] = "  <entry>" .. ("v"):rep(100) .. i .. "</entry>\n"
    end
    write(file, "<root>\n" .. table.concat(entries) .. "  <last>1</last>\n</root>\n")
    local out = run({ SET, "-n", file, "/root/last", "2" })
    local preview = tvx.preview(file, function(e) e:set("/root/last", "2") end)
    check(#out > 16384, "the document is larger than the first buffer")
    same(preview, out, "a large preview")
end

local function test_module()
    same(type(tvx._VERSION), "string", "_VERSION")
    local codes = { "E_NOMEM", "E_SYSTEM", "E_LOCKED", "E_PARSE", "E_PATH", "E_VALUE", "E_TOO_LONG",
        "E_SEVERAL", "E_ABSENT", "E_NOT_REGULAR", "E_ENCODING", "E_TOO_LARGE", "E_ROOT", "E_STRUCTURE",
        "E_POSITION", "E_CONFLICT", "E_ENTITY", "E_BROKEN", "E_UNSYNCED", "E_TYPE", "E_STOPPED", "E_USAGE" }
    for i, name in ipairs(codes) do
        same(tvx[name], i, name)
    end
end

local tests = {
    test_module, test_get, test_get_table, test_get_all, test_items, test_failure_details, test_typed, test_edit,
    test_edit_steps, test_edit_abandoned, test_arguments, test_lock, test_release, test_large_preview,
}
for _, test in ipairs(tests) do
    local ok, err = pcall(test)
    check(ok, "raised: " .. tostring(err))
end
shell("rm -rf " .. quote(DIR))

local interpreter = (jit and jit.version or _VERSION):gsub(" ", "-")
print(string.format("%s: %d passed, %d failed", interpreter, passed, failed))
-- An error rather than os.exit: the interpreter still closes the state, so
-- that valgrind sees every handle released.
if failed > 0 then
    error("failures: " .. failed, 0)
end
