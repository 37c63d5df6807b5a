-- The public pages' own door: the login korvanta_web (of the role
-- korvanta_public) may call the four functions here and nothing else of
-- this schema, and reads no document whole.
--
-- An accounting share: by its token without its protected fields (the
-- password's hash and the sealed texts); whole only with the password's
-- proof key while the share is open. The viewer derives the proof key from
-- the password and the share's salt as the app does; the share stores
-- sha256(proof) as passwordHash, so the server checks the proof without the
-- app's key derivation. Wrong proofs are limited per client address.
--
-- Answers of public_share_unlocked: {"status": "ok", "share": {...}},
-- {"status": "refused"} (no such share, closed, or a wrong proof) or
-- {"status": "limited"}.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'korvanta_public') THEN
        CREATE ROLE korvanta_public NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'korvanta_web') THEN
        CREATE ROLE korvanta_web LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS
            IN ROLE korvanta_public CONNECTION LIMIT 50;
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO korvanta_public', current_database());
END
$$;
GRANT USAGE ON SCHEMA korvanta TO korvanta_public;

SET ROLE korvanta_owner;

-- What only the password opens.
CREATE FUNCTION korvanta.share_protected() RETURNS text[]
LANGUAGE sql IMMUTABLE AS $$
SELECT ARRAY['passwordHash', 'salesReceiptsCsv', 'salesLinesCsv', 'purchaseTaxCsv', 'note']
$$;

-- A stored date text as a time; NULL when missing or unreadable.
CREATE FUNCTION korvanta.text_time(v jsonb) RETURNS timestamptz
LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF jsonb_typeof(v) IS DISTINCT FROM 'string' THEN
        RETURN NULL;
    END IF;
    RETURN (v #>> '{}')::timestamptz;
EXCEPTION WHEN others THEN
    RETURN NULL;
END
$$;

CREATE FUNCTION korvanta.share_body(token text) RETURNS jsonb
LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF token IS NULL OR token !~ '^[0-9a-f]{32}$' THEN
        RETURN NULL;
    END IF;
    RETURN (SELECT d.body FROM korvanta.documents d WHERE d.path = 'accountingShares/' || token);
END
$$;

CREATE FUNCTION korvanta.public_share(token text) RETURNS jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp SET TimeZone = 'UTC' AS $$
BEGIN
    RETURN korvanta.share_body(token) - korvanta.share_protected();
END
$$;

-- Open: not revoked, from sendAt on and before expiresAt; a share without
-- readable dates is closed.
CREATE FUNCTION korvanta.public_share_unlocked(token text, proof text) RETURNS jsonb
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp SET TimeZone = 'UTC' AS $$
DECLARE
    body jsonb;
BEGIN
    IF korvanta.refusal_limited('share', 10) THEN
        RETURN '{"status": "limited"}';
    END IF;
    body := korvanta.share_body(token);
    IF (body IS NOT NULL AND proof ~ '^[0-9a-f]{64}$'
            AND jsonb_typeof(body -> 'passwordHash') = 'string'
            AND encode(sha256(decode(proof, 'hex')), 'hex') = body ->> 'passwordHash'
            AND coalesce(jsonb_typeof(body -> 'revokedAt'), 'null') = 'null'
            AND now() >= korvanta.text_time(body -> 'sendAt')
            AND now() < korvanta.text_time(body -> 'expiresAt')) IS NOT TRUE THEN
        PERFORM korvanta.record_refusal('share');
        RETURN '{"status": "refused"}';
    END IF;
    RETURN jsonb_build_object('status', 'ok', 'share', body);
END
$$;

-- A member's sign-up request, as the sign-up page files it: a new document
-- shopMemberJoins/<id> of an existing shop with exactly the page's fields.
CREATE FUNCTION korvanta.public_join(id text, body jsonb) RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    p text;
    target text;
    st korvanta.state;
    ver bigint;
    written_at timestamptz;
BEGIN
    -- Every test must be true; a missing field makes it NULL, which fails.
    IF (id ~ '^m_[0-9a-f]{8}$' AND jsonb_typeof(body) = 'object'
            AND (SELECT array_agg(k ORDER BY k) FROM jsonb_object_keys(body) k)
                = ARRAY['barcode', 'consumed', 'createdAt', 'id', 'name', 'phone', 'pointCardHashes', 'storeId']
            AND body -> 'id' = to_jsonb(id)
            AND jsonb_typeof(body -> 'storeId') = 'string'
            AND jsonb_typeof(body -> 'phone') = 'string' AND body ->> 'phone' ~ '^[0-9]{9,15}$'
            AND body -> 'barcode' = body -> 'phone'
            AND (jsonb_typeof(body -> 'name') = 'null'
                 OR (jsonb_typeof(body -> 'name') = 'string' AND btrim(body ->> 'name') <> ''
                     AND char_length(body ->> 'name') <= 200 AND body ->> 'name' !~ '[[:cntrl:]]'))
            AND jsonb_typeof(body -> 'createdAt') = 'string'
            AND body ->> 'createdAt' ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3,6}Z$'
            AND korvanta.text_time(body -> 'createdAt') IS NOT NULL
            AND body -> 'consumed' = 'false'::jsonb
            AND jsonb_typeof(body -> 'pointCardHashes') = 'array'
            AND jsonb_array_length(body -> 'pointCardHashes') BETWEEN 1 AND 4
            AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements(body -> 'pointCardHashes') h
                            WHERE jsonb_typeof(h) <> 'string' OR h #>> '{}' !~ '^[0-9a-f]{64}$'))
            IS NOT TRUE THEN
        PERFORM korvanta.bad_request('Bad member sign-up request');
    END IF;
    target := body ->> 'storeId';
    IF NOT EXISTS (SELECT 1 FROM korvanta.tills t WHERE t.shop = target AND NOT t.revoked) THEN
        RAISE EXCEPTION 'No such shop' USING ERRCODE = 'P0002';
    END IF;
    p := 'shopMemberJoins/' || id;

    -- Written as a commit writes, so the shop's tills hear of it.
    SELECT * INTO st FROM korvanta.state FOR UPDATE;
    IF EXISTS (SELECT 1 FROM korvanta.documents d WHERE d.path = p) THEN
        PERFORM korvanta.denied(p);
    END IF;
    ver := st.head + 1;
    written_at := clock_timestamp();
    INSERT INTO korvanta.documents(path, parent, id, shop, body, version, created_at, updated_at)
    VALUES (p, 'shopMemberJoins', public_join.id, target, body, ver, written_at, written_at);
    INSERT INTO korvanta.changes(version, shop, path, at) VALUES (ver, target, p, written_at);
    UPDATE korvanta.state SET head = ver;
    PERFORM pg_notify(korvanta.channel_of(target), ver::text);
END
$$;

-- The sign-up page's branding of a shop: its branding document, else its
-- profile; {"storeId", "shopName", "memberLogoBase64"} or NULL.
CREATE FUNCTION korvanta.public_branding(store text) RETURNS jsonb
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    b jsonb;
    name text;
    logo text;
BEGIN
    IF store IS NULL OR store !~ '^[A-Za-z0-9_-]{1,64}$' THEN
        RETURN NULL;
    END IF;
    SELECT d.body INTO b FROM korvanta.documents d
        WHERE d.path = 'shopMemberBranding/' || store AND d.shop = store;
    IF b IS NOT NULL THEN
        IF b ->> 'storeId' IS DISTINCT FROM store THEN
            RETURN NULL;
        END IF;
        name := CASE WHEN jsonb_typeof(b -> 'shopName') = 'string' THEN btrim(b ->> 'shopName') END;
        logo := CASE WHEN jsonb_typeof(b -> 'memberLogoBase64') = 'string' THEN b ->> 'memberLogoBase64' END;
    ELSE
        SELECT d.body INTO b FROM korvanta.documents d
            WHERE d.path = 'shopProfiles/' || store AND d.shop = store;
        IF b IS NULL THEN
            RETURN NULL;
        END IF;
        name := CASE WHEN jsonb_typeof(b #> '{profile,shopName}') = 'string' THEN btrim(b #>> '{profile,shopName}') END;
        IF coalesce(name, '') = '' AND jsonb_typeof(b -> 'shopName') = 'string' THEN
            name := btrim(b ->> 'shopName');
        END IF;
        logo := CASE WHEN jsonb_typeof(b #> '{profile,memberLogoBase64}') = 'string'
                     THEN b #>> '{profile,memberLogoBase64}' END;
    END IF;
    IF coalesce(name, '') = '' OR char_length(name) > 200 THEN
        RETURN NULL;
    END IF;
    IF logo IS NOT NULL AND char_length(logo) > 200000 THEN
        logo := NULL;
    END IF;
    RETURN jsonb_build_object('storeId', store, 'shopName', name, 'memberLogoBase64', coalesce(logo, ''));
END
$$;

GRANT EXECUTE ON FUNCTION korvanta.public_share(text), korvanta.public_share_unlocked(text, text),
    korvanta.public_join(text, jsonb), korvanta.public_branding(text) TO korvanta_public;

RESET ROLE;
