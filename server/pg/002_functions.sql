-- The only door for tills: get, query, commit, changes_since, channels.
-- Each is SECURITY DEFINER with its search_path pinned and owned by
-- korvanta_owner; the caller's shop comes from korvanta.tills by the
-- session's login, never from the request. Client text is only ever a
-- value: dynamic SQL (query) is assembled from fixed fragments and passes
-- every field path and value as a parameter.
--
-- Values (CloudValue in JSONB): integers and doubles as JSON numbers (a
-- double always with a fraction digit or exponent), texts, booleans, null,
-- lists, maps; tagged one-key maps {"$time": "YYYY-MM-DDTHH:MM:SS.ffffffZ"},
-- {"$bytes": "<base64>"} and the sentinel {"$serverTime": true}; a map key
-- that begins with "$" is stored with one more "$" in front.
--
-- Errors: 28000 not a till (unauthenticated), 42501 another shop's path
-- (permission-denied), 22023 a bad request (invalid-argument), P0002 an
-- update of a missing document (not-found), 40001 a read version changed.

SET ROLE korvanta_owner;

-- Helpers run inside the definer functions; none is granted. The ones
-- queries and indexes use are inlinable SQL (no SET clause), naming every
-- object by schema.

-- Query order of values: null < booleans < numbers < timestamps < texts
-- (UTF-8 byte order) < bytes < lists < maps. Records compare a null field
-- as greater than any value, so (r, null, null) is the last key of kind r.
CREATE TYPE korvanta.sort_key AS (r smallint, n numeric, t text COLLATE "C");

CREATE FUNCTION korvanta.vkey(v jsonb) RETURNS korvanta.sort_key
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT CASE jsonb_typeof(v)
    WHEN 'null' THEN ROW(0, NULL, NULL)::korvanta.sort_key
    WHEN 'boolean' THEN ROW(1, CASE WHEN v = 'true'::jsonb THEN 1 ELSE 0 END, NULL)::korvanta.sort_key
    WHEN 'number' THEN ROW(2, v::numeric, NULL)::korvanta.sort_key
    WHEN 'string' THEN ROW(4, NULL, v #>> '{}')::korvanta.sort_key
    WHEN 'array' THEN ROW(6, NULL, v::text)::korvanta.sort_key
    WHEN 'object' THEN CASE
        WHEN v ? '$time' THEN ROW(3, NULL, v ->> '$time')::korvanta.sort_key
        WHEN v ? '$bytes' THEN ROW(5, NULL, encode(decode(v ->> '$bytes', 'base64'), 'hex'))::korvanta.sort_key
        ELSE ROW(7, NULL, v::text)::korvanta.sort_key END
    END
$$;

CREATE FUNCTION korvanta.kind_end(r integer) RETURNS korvanta.sort_key
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT ROW(r, NULL, NULL)::korvanta.sort_key $$;

CREATE FUNCTION korvanta.id_key(id text) RETURNS korvanta.sort_key
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT ROW(4, NULL, id)::korvanta.sort_key $$;

-- Element i of a request array: its field path as text[].
CREATE FUNCTION korvanta.field_at(items jsonb, i integer) RETURNS text[]
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT ARRAY(SELECT jsonb_array_elements_text(items -> i -> 'f'))
$$;

CREATE FUNCTION korvanta.iso(ts timestamptz) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $$
SELECT to_char(ts AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"')
$$;

CREATE FUNCTION korvanta.bad_request(message text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION '%', message USING ERRCODE = '22023';
END
$$;

CREATE FUNCTION korvanta.denied(p text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'Missing or insufficient permissions for "%"', p USING ERRCODE = '42501';
END
$$;

CREATE FUNCTION korvanta.require_path(p text, document boolean) RETURNS void
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF p IS NULL OR octet_length(p) > 1500 OR NOT (p ~ (CASE WHEN document
            THEN '^[^/]+/[^/]+(/[^/]+/[^/]+)*$' ELSE '^[^/]+(/[^/]+/[^/]+)*$' END)) THEN
        PERFORM korvanta.bad_request(format('"%s" is not a %s path', left(p, 200),
                                            CASE WHEN document THEN 'document' ELSE 'collection' END));
    END IF;
END
$$;

-- The till of this session, or 28000.
CREATE FUNCTION korvanta.caller() RETURNS korvanta.tills
LANGUAGE plpgsql STABLE AS $$
DECLARE
    me korvanta.tills;
BEGIN
    SELECT * INTO me FROM korvanta.tills t WHERE t.login = session_user;
    IF NOT FOUND OR me.revoked THEN
        RAISE EXCEPTION 'This login is not a till of any shop' USING ERRCODE = '28000';
    END IF;
    RETURN me;
END
$$;

-- The shop a path belongs to by its family: '' for system documents, NULL
-- when the path alone does not tell (a token document, a top-level
-- collection, a device id without its shop).
CREATE FUNCTION korvanta.path_shop(p text) RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
    segs text[] := string_to_array(p, '/');
    kind text;
BEGIN
    SELECT f.kind INTO kind FROM korvanta.families f WHERE f.name = segs[1];
    kind := coalesce(kind, 'shop');
    IF kind = 'system' THEN
        RETURN '';
    ELSIF array_length(segs, 1) < 2 THEN
        RETURN NULL;
    ELSIF kind = 'shop' THEN
        RETURN segs[2];
    ELSIF kind = 'device' THEN
        RETURN CASE WHEN position('_' IN segs[2]) > 1 THEN split_part(segs[2], '_', 1) END;
    ELSIF array_length(segs, 1) > 2 THEN
        -- Below a token document: the shop of that document.
        RETURN (SELECT d.shop FROM korvanta.documents d WHERE d.path = segs[1] || '/' || segs[2]);
    END IF;
    RETURN NULL;
END
$$;

-- The shop a document written with this body belongs to.
CREATE FUNCTION korvanta.write_shop(p text, body jsonb) RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
    s text := korvanta.path_shop(p);
BEGIN
    IF s IS NULL AND array_length(string_to_array(p, '/'), 1) = 2
            AND (SELECT f.kind FROM korvanta.families f WHERE f.name = split_part(p, '/', 1)) = 'token'
            AND jsonb_typeof(body -> 'storeId') = 'string' THEN
        -- Never '': that would make it a system document.
        s := nullif(body ->> 'storeId', '');
    END IF;
    RETURN s;
END
$$;

CREATE FUNCTION korvanta.channel_of(shop text) RETURNS text
LANGUAGE sql STABLE AS $$
SELECT 'k' || left(encode(sha256(s.channel_secret || convert_to(shop, 'UTF8')), 'hex'), 48)
FROM korvanta.state s
$$;

CREATE FUNCTION korvanta.is_plain_map(v jsonb) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT jsonb_typeof(v) = 'object' AND NOT (v ?| ARRAY['$time', '$bytes', '$serverTime'])
$$;

-- Nested maps merged key by key; lists and other values replace.
CREATE FUNCTION korvanta.deep_merge(a jsonb, b jsonb) RETURNS jsonb
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    k text;
    v jsonb;
    r jsonb := a;
BEGIN
    FOR k, v IN SELECT e.key, e.value FROM jsonb_each(b) e LOOP
        IF korvanta.is_plain_map(v) AND korvanta.is_plain_map(r -> k) THEN
            r := jsonb_set(r, ARRAY[k], korvanta.deep_merge(r -> k, v));
        ELSE
            r := r || jsonb_build_object(k, v);
        END IF;
    END LOOP;
    RETURN r;
END
$$;

-- The sentinel's canonical JSONB text cannot occur inside a JSON string
-- (its quotes would be escaped there), so a textual replace is exact.
CREATE FUNCTION korvanta.resolve_server_time(body jsonb, at_text text) RETURNS jsonb
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT CASE WHEN strpos(body::text, '{"$serverTime": true}') = 0 THEN body
    ELSE replace(body::text, '{"$serverTime": true}',
                 '{"$time": "' || at_text || '"}')::jsonb END
$$;

CREATE FUNCTION korvanta.require_readable(me korvanta.tills, p text) RETURNS void
LANGUAGE plpgsql STABLE AS $$
DECLARE
    s text := korvanta.path_shop(p);
    stored text;
BEGIN
    IF s IS NOT NULL AND s <> '' AND s <> me.shop THEN
        PERFORM korvanta.denied(p);
    END IF;
    SELECT d.shop INTO stored FROM korvanta.documents d WHERE d.path = p;
    IF FOUND AND stored <> '' AND stored <> me.shop THEN
        PERFORM korvanta.denied(p);
    END IF;
END
$$;

-- Forgets the change log older than a day and applied commits older than
-- thirty; a client behind the forgotten part reads everything again. The
-- commits call it now and then; an operator may too.
CREATE FUNCTION korvanta.prune() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    gone bigint;
BEGIN
    WITH deleted AS (
        DELETE FROM korvanta.changes c WHERE c.at < clock_timestamp() - interval '1 day'
        RETURNING c.version)
    SELECT max(deleted.version) INTO gone FROM deleted;
    IF gone IS NOT NULL THEN
        UPDATE korvanta.state SET pruned_through = greatest(pruned_through, gone);
    END IF;
    DELETE FROM korvanta.applied_commits a WHERE a.at < clock_timestamp() - interval '30 days';
END
$$;

-- ---- the door ------------------------------------------------------------

CREATE FUNCTION korvanta.get(p text)
RETURNS TABLE(path text, body jsonb, version bigint, updated text)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
BEGIN
    PERFORM korvanta.require_path(p, true);
    PERFORM korvanta.require_readable(me, p);
    RETURN QUERY SELECT d.path::text, d.body, d.version, korvanta.iso(d.updated_at)
        FROM korvanta.documents d WHERE d.path = p;
END
$$;

-- filters: [{"f": [segment, ...] | "id": true, "op": "==|<|<=|>|>=", "v": value}]
-- orders:  [{"f": [...] | "id": true, "d": "asc|desc"}], the full order with
--          the id last (the client adds the implicit ones)
-- after:   the start-after document's values for each order ("v": [...],
--          the id as text), or null
CREATE FUNCTION korvanta.query(collection text, filters jsonb, orders jsonb, lim integer, after jsonb)
RETURNS TABLE(path text, body jsonb, version bigint, updated text)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
    s text;
    sql text;
    expr text;
    val text;
    op text;
    nf integer;
    n_orders integer;
    i integer;
    j integer;
    keys text[] := '{}';
    cursors text[] := '{}';
    descs boolean[] := '{}';
    cond text;
    part text;
BEGIN
    PERFORM korvanta.require_path(collection, false);
    s := korvanta.path_shop(collection || '/x');
    IF s IS NOT NULL AND s <> '' AND s <> me.shop THEN
        PERFORM korvanta.denied(collection);
    END IF;
    filters := coalesce(filters, '[]');
    orders := coalesce(orders, '[]');
    IF jsonb_typeof(filters) <> 'array' OR jsonb_typeof(orders) <> 'array'
            OR jsonb_array_length(filters) > 20 OR jsonb_array_length(orders) > 20
            OR (lim IS NOT NULL AND lim < 0) THEN
        PERFORM korvanta.bad_request('Bad query');
    END IF;
    sql := 'SELECT d.path::text, d.body, d.version, korvanta.iso(d.updated_at) '
        || 'FROM korvanta.documents d WHERE d.parent = $1 AND d.shop IN ($2, '''')';
    nf := jsonb_array_length(filters);
    FOR i IN 0 .. nf - 1 LOOP
        IF filters -> i ->> 'id' = 'true' THEN
            expr := 'korvanta.id_key(d.id)';
        ELSIF jsonb_typeof(filters -> i -> 'f') = 'array' THEN
            expr := format('korvanta.vkey(d.body #> korvanta.field_at($3, %s))', i);
            -- Implied by the field's presence; lets the partial indexes serve.
            sql := sql || format(' AND d.body ? (korvanta.field_at($3, %s))[1]', i);
        ELSE
            PERFORM korvanta.bad_request('Bad query filter');
        END IF;
        IF NOT (filters -> i ? 'v') THEN
            PERFORM korvanta.bad_request('Bad query filter');
        END IF;
        val := format('korvanta.vkey($3 -> %s -> ''v'')', i);
        op := filters -> i ->> 'op';
        cond := CASE op
            WHEN '==' THEN format('%s = %s', expr, val)
            WHEN '<' THEN format('%s < %s AND %s > korvanta.kind_end((%s).r - 1)', expr, val, expr, val)
            WHEN '<=' THEN format('%s <= %s AND %s > korvanta.kind_end((%s).r - 1)', expr, val, expr, val)
            WHEN '>' THEN format('%s > %s AND %s <= korvanta.kind_end((%s).r)', expr, val, expr, val)
            WHEN '>=' THEN format('%s >= %s AND %s <= korvanta.kind_end((%s).r)', expr, val, expr, val)
        END;
        IF cond IS NULL THEN
            PERFORM korvanta.bad_request('Bad query operator');
        END IF;
        sql := sql || ' AND ' || cond;
    END LOOP;

    n_orders := jsonb_array_length(orders);
    FOR i IN 0 .. n_orders - 1 LOOP
        IF orders -> i ->> 'id' = 'true' THEN
            keys := keys || 'd.id'::text;
            cursors := cursors || format('($5 -> ''v'' ->> %s) COLLATE "C"', i);
        ELSIF jsonb_typeof(orders -> i -> 'f') = 'array' THEN
            keys := keys || format('korvanta.vkey(d.body #> korvanta.field_at($4, %s))', i);
            cursors := cursors || format('korvanta.vkey($5 -> ''v'' -> %s)', i);
            sql := sql || format(' AND d.body ? (korvanta.field_at($4, %s))[1]', i);
            sql := sql || format(' AND (d.body #> korvanta.field_at($4, %s)) IS NOT NULL', i);
        ELSE
            PERFORM korvanta.bad_request('Bad query order');
        END IF;
        IF coalesce(orders -> i ->> 'd', 'asc') NOT IN ('asc', 'desc') THEN
            PERFORM korvanta.bad_request('Bad query order');
        END IF;
        descs := descs || (orders -> i ->> 'd' = 'desc');
    END LOOP;

    IF after IS NOT NULL AND jsonb_typeof(after) <> 'null' AND n_orders > 0 THEN
        IF jsonb_typeof(after -> 'v') <> 'array' OR jsonb_array_length(after -> 'v') <> n_orders THEN
            PERFORM korvanta.bad_request('Bad start-after cursor');
        END IF;
        IF NOT (true = ALL (descs)) AND NOT (false = ALL (descs)) THEN
            -- Mixed directions: the lexicographic form.
            cond := '';
            FOR i IN 1 .. n_orders LOOP
                part := '';
                FOR j IN 1 .. i - 1 LOOP
                    part := part || format('%s = %s AND ', keys[j], cursors[j]);
                END LOOP;
                part := part || format('%s %s %s', keys[i], CASE WHEN descs[i] THEN '<' ELSE '>' END, cursors[i]);
                cond := cond || CASE WHEN i > 1 THEN ' OR ' ELSE '' END || '(' || part || ')';
            END LOOP;
            sql := sql || ' AND (' || cond || ')';
        ELSE
            -- One direction: a row comparison the index can range over.
            sql := sql || format(' AND ROW(%s) %s ROW(%s)', array_to_string(keys, ', '),
                                 CASE WHEN descs[1] THEN '<' ELSE '>' END, array_to_string(cursors, ', '));
        END IF;
    END IF;

    IF n_orders > 0 THEN
        sql := sql || ' ORDER BY ';
        FOR i IN 1 .. n_orders LOOP
            sql := sql || CASE WHEN i > 1 THEN ', ' ELSE '' END || keys[i]
                || CASE WHEN descs[i] THEN ' DESC' ELSE ' ASC' END;
        END LOOP;
    END IF;
    IF lim IS NOT NULL THEN
        sql := sql || ' LIMIT $6';
    END IF;
    RETURN QUERY EXECUTE sql USING collection, me.shop, filters, orders, after, lim;
END
$$;

-- writes: [{"op": "set|merge|update|delete", "path": ..., "data": {...}}], at most 500
-- reads:  [{"path": ..., "version": n}] (0: read as missing)
-- Answers {"version": n, "applied": bool, "written": [{"path", "exists", "body", "version", "updated"}]}.
CREATE FUNCTION korvanta.commit(client_id text, seq bigint, writes jsonb, reads jsonb)
RETURNS jsonb
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
    st korvanta.state;
    ver bigint;
    prior bigint;
    w jsonb;
    r jsonb;
    op text;
    p text;
    data jsonb;
    old korvanta.documents;
    has_old boolean;
    newbody jsonb;
    target text;
    commit_at timestamptz;
    at_text text;
    written jsonb := '{}';
    shops text[] := '{}';
    s text;
    first_touch boolean;
BEGIN
    IF client_id IS NULL OR client_id !~ '^[A-Za-z0-9_.-]{1,128}$' OR seq IS NULL OR seq < 0 THEN
        PERFORM korvanta.bad_request('Bad commit id');
    END IF;
    reads := coalesce(reads, '[]');
    IF writes IS NULL OR jsonb_typeof(writes) <> 'array' OR jsonb_array_length(writes) > 500
            OR jsonb_typeof(reads) <> 'array' THEN
        PERFORM korvanta.bad_request('A commit holds at most 500 writes');
    END IF;

    -- The state row's lock puts the commits in one order, so versions
    -- become visible in the order they are numbered.
    SELECT * INTO st FROM korvanta.state FOR UPDATE;
    SELECT a.version INTO prior FROM korvanta.applied_commits a
        WHERE a.login = session_user AND a.client_id = commit.client_id AND a.sequence = seq;
    IF FOUND THEN
        RETURN jsonb_build_object('version', prior, 'applied', true, 'written', '[]'::jsonb);
    END IF;

    FOR r IN SELECT e.value FROM jsonb_array_elements(reads) e LOOP
        p := r ->> 'path';
        PERFORM korvanta.require_path(p, true);
        PERFORM korvanta.require_readable(me, p);
        IF jsonb_typeof(r -> 'version') <> 'number'
                OR coalesce((SELECT d.version FROM korvanta.documents d WHERE d.path = p), 0)
                   <> (r ->> 'version')::numeric THEN
            RAISE EXCEPTION 'A document read by the transaction changed: "%"', p USING ERRCODE = '40001';
        END IF;
    END LOOP;

    ver := st.head + 1;
    commit_at := clock_timestamp();
    at_text := korvanta.iso(commit_at);
    FOR w IN SELECT e.value FROM jsonb_array_elements(writes) e LOOP
        op := w ->> 'op';
        p := w ->> 'path';
        data := w -> 'data';
        PERFORM korvanta.require_path(p, true);
        IF op IS DISTINCT FROM 'delete' AND (data IS NULL OR jsonb_typeof(data) <> 'object') THEN
            PERFORM korvanta.bad_request(format('A write of "%s" has no document', p));
        END IF;
        first_touch := NOT (written ? p);
        SELECT * INTO old FROM korvanta.documents d WHERE d.path = p;
        has_old := FOUND;
        IF has_old AND old.shop <> '' AND old.shop <> me.shop THEN
            PERFORM korvanta.denied(p);
        END IF;
        IF op = 'set' THEN
            newbody := data;
        ELSIF op = 'merge' THEN
            newbody := korvanta.deep_merge(CASE WHEN has_old THEN old.body ELSE '{}'::jsonb END, data);
        ELSIF op = 'update' THEN
            IF NOT has_old THEN
                RAISE EXCEPTION 'No document to update: %', p USING ERRCODE = 'P0002';
            END IF;
            newbody := old.body || data;
        ELSIF op = 'delete' THEN
            newbody := NULL;
        ELSE
            PERFORM korvanta.bad_request('Unknown write kind');
        END IF;

        IF newbody IS NOT NULL THEN
            newbody := korvanta.resolve_server_time(newbody, at_text);
            IF octet_length(p) + octet_length(newbody::text) > 1048576 THEN
                PERFORM korvanta.bad_request(format(
                    'Document "%s" cannot be written because its size exceeds the maximum allowed size of 1048576 bytes.', p));
            END IF;
            target := korvanta.write_shop(p, newbody);
            IF target IS NULL OR (target <> '' AND target <> me.shop) THEN
                PERFORM korvanta.denied(p);
            END IF;
            INSERT INTO korvanta.documents AS d (path, parent, id, shop, body, version, created_at, updated_at)
            VALUES (p, left(p, length(p) - strpos(reverse(p), '/')),
                    right(p, strpos(reverse(p), '/') - 1), target, newbody, ver, commit_at, commit_at)
            ON CONFLICT ON CONSTRAINT documents_pkey DO UPDATE
                SET shop = EXCLUDED.shop, body = EXCLUDED.body, version = EXCLUDED.version,
                    updated_at = EXCLUDED.updated_at;
            written := written || jsonb_build_object(p, jsonb_build_object(
                'path', p, 'exists', true, 'body', newbody, 'version', ver, 'updated', at_text));
        ELSE
            target := CASE WHEN has_old THEN old.shop ELSE coalesce(korvanta.path_shop(p), me.shop) END;
            IF target <> '' AND target <> me.shop THEN
                PERFORM korvanta.denied(p);
            END IF;
            DELETE FROM korvanta.documents d WHERE d.path = p;
            written := written || jsonb_build_object(p, jsonb_build_object(
                'path', p, 'exists', false, 'version', 0));
        END IF;
        IF first_touch THEN
            INSERT INTO korvanta.changes(version, shop, path, at) VALUES (ver, target, p, commit_at);
        END IF;
        IF NOT (target = ANY (shops)) THEN
            shops := shops || target;
        END IF;
    END LOOP;

    INSERT INTO korvanta.applied_commits(login, client_id, sequence, version, at)
    VALUES (session_user, commit.client_id, seq, ver, commit_at);
    UPDATE korvanta.state SET head = ver;
    IF ver % 256 = 0 THEN
        PERFORM korvanta.prune();
    END IF;
    FOREACH s IN ARRAY shops LOOP
        PERFORM pg_notify(korvanta.channel_of(s), ver::text);
    END LOOP;
    RETURN jsonb_build_object('version', ver, 'applied', false, 'written',
                              (SELECT coalesce(jsonb_agg(e.value), '[]'::jsonb) FROM jsonb_each(written) e));
END
$$;

-- Answers {"pruned": bool, "head": n, "changes": [{"version": v, "path": p}]}:
-- what changed in the caller's shop (and the system documents) after v.
CREATE FUNCTION korvanta.changes_since(since bigint)
RETURNS jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
    st korvanta.state;
    found_changes jsonb;
BEGIN
    SELECT * INTO st FROM korvanta.state;
    IF since IS NULL OR since < 0 THEN
        PERFORM korvanta.bad_request('Bad version');
    END IF;
    IF since < st.pruned_through THEN
        RETURN jsonb_build_object('pruned', true, 'head', st.head, 'changes', '[]'::jsonb);
    END IF;
    SELECT coalesce(jsonb_agg(jsonb_build_object('version', c.version, 'path', c.path)
                              ORDER BY c.version, c.path), '[]'::jsonb)
    INTO found_changes
    FROM (SELECT c.version, c.path FROM korvanta.changes c
          WHERE c.shop IN (me.shop, '') AND c.version > since
          ORDER BY c.version LIMIT 10001) c;
    IF jsonb_array_length(found_changes) > 10000 THEN
        RETURN jsonb_build_object('pruned', true, 'head', st.head, 'changes', '[]'::jsonb);
    END IF;
    RETURN jsonb_build_object('pruned', false, 'head', st.head, 'changes', found_changes);
END
$$;

-- The channels to LISTEN on: the caller's shop's and the system documents'.
CREATE FUNCTION korvanta.channels()
RETURNS text[]
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
BEGIN
    RETURN ARRAY[korvanta.channel_of(me.shop), korvanta.channel_of('')];
END
$$;

GRANT EXECUTE ON FUNCTION korvanta.get(text) TO korvanta_till;
GRANT EXECUTE ON FUNCTION korvanta.query(text, jsonb, jsonb, integer, jsonb) TO korvanta_till;
GRANT EXECUTE ON FUNCTION korvanta.commit(text, bigint, jsonb, jsonb) TO korvanta_till;
GRANT EXECUTE ON FUNCTION korvanta.changes_since(bigint) TO korvanta_till;
GRANT EXECUTE ON FUNCTION korvanta.channels() TO korvanta_till;

RESET ROLE;
