-- Wireshark dissector for the Q50 mixer's wire protocol: the frames of the link on TCP port 5000
-- and the discovery datagrams on UDP port 8000.
--
--   wireshark -X lua_script:tools/wireshark/q50.lua capture.pcap
--   tshark -X lua_script:tools/wireshark/q50.lua -r capture.pcap -Y q50
--
-- or copy the file into Wireshark's personal plugins folder (Help > About > Folders).
--
-- A frame is 01 20 03, its length byte (the low eight bits of the length), 00 01, the device
-- code (00 01), the command in byte 8, its parameters, and the terminator 40. Most frames are as
-- long as their length byte says; the long ones have lengths fixed by their command and byte 9,
-- and the lone byte 04 (END_OF_IMAGE) ends a firmware image. Which rule applies depends on the
-- direction, so the side with port 5000 is taken as the mixer.

local q50 = Proto("q50", "Q50 mixer protocol")
local q50disc = Proto("q50disc", "Q50 discovery")

local commands = {
    [0x16] = "PRESET_NAME_SAVE",
    [0x17] = "PRESET_DELETE",
    [0x18] = "PRESET_LIST",
    [0x23] = "PRESET_DATA_WRITE",
    [0x2F] = "MEMORY_EXPORT",
    [0x30] = "MEMORY_IMPORT_ACK",
    [0x31] = "MEMORY_IMPORT_DATA",
    [0x32] = "PRESET_DATA_READ",
    [0x33] = "PRESET_DATA_STORED",
    [0xF0] = "FIRMWARE_START",
    [0xF1] = "FIRMWARE_DATA",
    [0xF8] = "FIRMWARE_BEGIN",
    [0xF9] = "LINK_PROBE",
    [0xFA] = "FIRMWARE_START_MAIN",
    [0xFB] = "FIRMWARE_DATA_MAIN",
}
local kinds = { [1] = "DSP Channel", [2] = "GEQ", [3] = "DFX", [4] = "Scene" }
local areas = { [1] = "DSP channel", [2] = "GEQ", [3] = "DFX", [4] = "scene", [5] = "current scene" }
local targets = { [0] = "main controller", [1] = "key panel", [2] = "DSP 1", [3] = "DSP 2" }
local directions = { [0] = "to the mixer", [1] = "from the mixer" }

local f = {
    direction = ProtoField.uint8("q50.direction", "Direction", base.DEC, directions),
    start = ProtoField.bytes("q50.start", "Start mark"),
    length_byte = ProtoField.uint8("q50.length_byte", "Length byte", base.DEC),
    length = ProtoField.uint16("q50.length", "Frame length", base.DEC),
    device = ProtoField.uint16("q50.device", "Device code", base.DEC),
    command = ProtoField.uint8("q50.command", "Command", base.DEC, commands),
    list = ProtoField.uint8("q50.list", "Name list", base.DEC, kinds),
    kind = ProtoField.uint8("q50.kind", "Preset kind", base.DEC, kinds),
    place = ProtoField.uint8("q50.place", "Place (from 1)", base.DEC),
    index = ProtoField.uint8("q50.index", "Place index (from 0)", base.DEC),
    channel = ProtoField.uint8("q50.channel", "Channel or unit (from 1)", base.DEC),
    name = ProtoField.string("q50.name", "Name"),
    area = ProtoField.uint8("q50.area", "Memory area", base.DEC, areas),
    packet = ProtoField.uint8("q50.packet", "Memory packet", base.DEC),
    target = ProtoField.uint8("q50.target", "Firmware target", base.DEC, targets),
    blocks = ProtoField.uint16("q50.blocks", "Block count", base.DEC),
    block = ProtoField.uint16("q50.block", "Block", base.DEC),
    status = ProtoField.uint8("q50.status", "Status", base.DEC),
    payload = ProtoField.bytes("q50.payload", "Payload"),
    terminator = ProtoField.uint8("q50.terminator", "Terminator", base.HEX),
    end_of_image = ProtoField.none("q50.end_of_image", "END_OF_IMAGE (04)"),
    noise = ProtoField.bytes("q50.noise", "Bytes outside any frame"),
}
q50.fields = f

local fd = {
    kind = ProtoField.string("q50disc.kind", "Datagram"),
    bytes = ProtoField.bytes("q50disc.bytes", "Bytes"),
}
q50disc.fields = fd

local pref = q50.prefs
pref.utype = Pref.bool("Scene presets of 3939 bytes", false,
    "The device variant whose scene presets are one byte longer (Utype=1 in Ver.ini)")
pref.port = Pref.uint("TCP port", 5000, "The mixer's TCP port")

local ex_command = Field.new("q50.command")

-- Lengths not written in the frame: name lists, memory packets, presets and firmware blocks.
local list_lengths = { [1] = 779, [2] = 779, [3] = 1675, [4] = 395 }
local area_lengths = { [1] = 2796, [2] = 3276, [3] = 2300, [4] = 4012, [5] = 4012 }
local function preset_length(kind)
    if kind == 1 then return 69 end
    if kind == 2 then return 44 end
    if kind == 3 then return 25 end
    if kind == 4 then return pref.utype and 3939 or 3938 end
    return nil
end

-- The whole length of the frame at the start of `tvb` (bytes 8 and 9 known), by direction.
local function frame_length(cmd, sel, length_byte, from_mixer)
    if from_mixer then
        if cmd == 0x18 then return list_lengths[sel] or length_byte end
        if cmd == 0x2F then return area_lengths[sel] or length_byte end
        if cmd == 0x32 and sel == 4 then return preset_length(4) end
        return length_byte
    end
    if cmd == 0xF1 or cmd == 0xFB then return 1040 end
    if cmd == 0x31 then return area_lengths[sel] or length_byte end
    if cmd == 0x23 then return preset_length(sel) or length_byte end
    return length_byte
end

local function text_of(range)
    -- Names are 16 bytes, padded with blanks or zeros; control bytes are shown escaped.
    local s = {}
    for i = 0, range:len() - 1 do
        local b = range(i, 1):uint()
        if b == 0 then break end
        if b < 0x20 or b >= 0x7F then
            s[#s + 1] = string.format("\\x%02x", b)
        else
            s[#s + 1] = string.char(b)
        end
    end
    return (table.concat(s):gsub("%s+$", ""))
end

-- One frame's fields; returns the summary for the Info column.
local function dissect_frame(tvb, tree, from_mixer)
    local n = tvb:len()
    local cmd = tvb(8, 1):uint()
    local sel = tvb(9, 1):uint()
    local name = commands[cmd] or string.format("command %d", cmd)
    local t = tree:add(q50, tvb(), string.format("Q50 %s, %d bytes", name, n))
    t:add(f.direction, from_mixer and 1 or 0):set_generated()
    t:add(f.start, tvb(0, 3))
    t:add(f.length_byte, tvb(3, 1))
    t:add(f.length, n):set_generated()
    t:add(f.device, tvb(6, 2))
    t:add(f.command, tvb(8, 1))
    local info = name
    local function add(field, offset, len)
        if offset + len <= n then return t:add(field, tvb(offset, len)) end
    end

    if cmd == 0xF9 or cmd == 0xF8 then
        -- the probe, its answer and the firmware begin frame carry no fields of their own
    elseif cmd == 0x18 then
        add(f.list, 9, 1)
        info = string.format("%s list %d", name, sel)
        if from_mixer and n > 11 then
            local names = t:add(q50, tvb(10, n - 11), "Names")
            local place = 1
            local offset = 10
            while offset + 16 <= n - 1 do
                names:add(f.name, tvb(offset, 16), text_of(tvb(offset, 16)))
                    :prepend_text(string.format("%03d ", place))
                place = place + 1
                offset = offset + 16
            end
            info = string.format("%s list %d, %d names", name, sel, place - 1)
        end
    elseif cmd == 0x16 then
        add(f.kind, 9, 1)
        add(f.channel, 10, 1)
        add(f.index, 11, 1)
        if n >= 29 then t:add(f.name, tvb(12, 16), text_of(tvb(12, 16))) end
        info = string.format("%s kind %d place %d \"%s\"", name, sel, tvb(11, 1):uint() + 1,
            n >= 29 and text_of(tvb(12, 16)) or "")
    elseif cmd == 0x17 then
        add(f.kind, 9, 1)
        add(f.index, 10, 1)
        info = string.format("%s kind %d place %d", name, sel, tvb(10, 1):uint() + 1)
    elseif cmd == 0x32 or cmd == 0x23 then
        add(f.kind, 9, 1)
        if cmd == 0x32 and not from_mixer then
            add(f.place, 10, 1)
            info = string.format("%s kind %d place %d", name, sel, tvb(10, 1):uint())
        else
            if cmd == 0x23 and sel ~= 4 then add(f.channel, 10, 1) end
            if n > 11 then add(f.payload, 10, n - 11) end
            info = string.format("%s kind %d, %d bytes", name, sel, n)
        end
    elseif cmd == 0x33 then
        add(f.kind, 9, 1)
        info = string.format("%s kind %d", name, sel)
    elseif cmd == 0x2F or cmd == 0x31 or cmd == 0x30 then
        if cmd == 0x2F and not from_mixer then
            info = name .. " request"
        else
            add(f.area, 9, 1)
            add(f.packet, 10, 1)
            if cmd ~= 0x30 and n > 11 then add(f.payload, 11, n - 11) end
            info = string.format("%s area %d packet %d", name, sel, tvb(10, 1):uint())
        end
    elseif cmd == 0xF0 or cmd == 0xFA then
        add(f.target, 9, 1)
        if not from_mixer then
            add(f.blocks, 10, 2)
            info = string.format("%s target %d, %d blocks", name, sel, tvb(10, 2):uint())
        else
            add(f.status, 12, 1)
            info = string.format("%s target %d status %d", name, sel, n > 12 and tvb(12, 1):uint() or -1)
        end
    elseif cmd == 0xF1 or cmd == 0xFB then
        add(f.target, 9, 1)
        add(f.block, 10, 2)
        if not from_mixer then
            add(f.payload, 12, 1024)
            info = string.format("%s target %d block %d", name, sel, tvb(10, 2):uint())
        else
            add(f.status, 12, 1)
            info = string.format("%s target %d asks block %d status %d", name, sel, tvb(10, 2):uint(),
                n > 12 and tvb(12, 1):uint() or -1)
        end
    elseif n > 10 then
        add(f.payload, 9, n - 10)
    end
    t:add(f.terminator, tvb(n - 1, 1))
    return info
end

-- Cuts the TCP stream into frames; asks for more bytes where a frame continues in the next
-- segment (and then claims the whole segment: returning fewer bytes would refuse it).
function q50.dissector(tvb, pinfo, tree)
    local from_mixer = pinfo.src_port == pref.port
    local n = tvb:len()
    local offset = 0
    local infos = {}
    while offset < n do
        local b = tvb(offset, 1):uint()
        if b == 0x04 and not from_mixer then
            local t = tree:add(q50, tvb(offset, 1), "Q50 END_OF_IMAGE")
            t:add(f.end_of_image, tvb(offset, 1))
            infos[#infos + 1] = "END_OF_IMAGE"
            offset = offset + 1
        elseif b ~= 0x01 then
            local start = offset
            while offset < n and tvb(offset, 1):uint() ~= 0x01 and
                not (tvb(offset, 1):uint() == 0x04 and not from_mixer) do
                offset = offset + 1
            end
            tree:add(q50, tvb(start, offset - start), "Q50 noise"):add(f.noise, tvb(start, offset - start))
            infos[#infos + 1] = string.format("%d bytes of noise", offset - start)
        else
            if n - offset < 11 then
                pinfo.desegment_offset = offset
                pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                break
            end
            if tvb(offset + 1, 2):uint() ~= 0x2003 then
                -- a lone 01 that starts no frame
                tree:add(q50, tvb(offset, 1), "Q50 noise"):add(f.noise, tvb(offset, 1))
                offset = offset + 1
            else
                local len = frame_length(tvb(offset + 8, 1):uint(), tvb(offset + 9, 1):uint(),
                    tvb(offset + 3, 1):uint(), from_mixer)
                if len < 11 then len = 11 end
                if n - offset < len then
                    pinfo.desegment_offset = offset
                    pinfo.desegment_len = len - (n - offset)
                    break
                end
                infos[#infos + 1] = dissect_frame(tvb(offset, len):tvb(), tree, from_mixer)
                offset = offset + len
            end
        end
    end
    if #infos > 0 then
        pinfo.cols.protocol = "Q50"
        -- A segment that ends a frame begun earlier is dissected twice: the frame put together,
        -- then the rest; the second call adds to the first's line.
        local current = tostring(pinfo.cols.info)
        if current:find("^tool: ") or current:find("^mixer: ") then
            pinfo.cols.info:append("; " .. table.concat(infos, "; "))
        else
            pinfo.cols.info = (from_mixer and "mixer: " or "tool: ") .. table.concat(infos, "; ")
        end
    end
    return n
end

-- The broadcast datagram 01 02 00 0C 00 00 00 00 00 01 FF FF, and a mixer's answer (any datagram
-- longer than 12 bytes).
function q50disc.dissector(tvb, pinfo, tree)
    local n = tvb:len()
    local t = tree:add(q50disc, tvb(), "Q50 discovery")
    local what
    if n == 12 and tvb(0, 4):uint() == 0x0102000C then
        what = "discovery broadcast"
    elseif n > 12 then
        what = "mixer answer"
    else
        what = "ignored (12 bytes or fewer)"
    end
    t:add(fd.kind, what)
    t:add(fd.bytes, tvb())
    pinfo.cols.protocol = "Q50"
    pinfo.cols.info = string.format("%s, %d bytes", what, n)
    return n
end

DissectorTable.get("tcp.port"):add(5000, q50)
DissectorTable.get("udp.port"):add(8000, q50disc)
