-- What a collection's documents became after a commit, in the order they
-- were written: a reader that keeps what it read (the reports' receipts)
-- asks only for what changed since. A deleted document is not named.
SET ROLE korvanta_owner;

CREATE INDEX documents_parent_version ON korvanta.documents (parent, version, id);

-- The documents of the collection written after since, in (version, id)
-- order after the cursor (after_version, after_id; both or neither), at most
-- lim (0 to 1000), then one last row ('', '{}', head, now): the head version
-- of the same snapshot, so every commit up to it shows in this page or an
-- earlier one, or was overwritten later.
CREATE FUNCTION korvanta.changed_in(collection text, since bigint, after_version bigint,
                                    after_id text, lim integer)
RETURNS TABLE(path text, body jsonb, version bigint, updated text)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
    s text;
BEGIN
    PERFORM korvanta.require_path(collection, false);
    s := korvanta.path_shop(collection || '/x');
    IF s IS NOT NULL AND s <> '' AND s <> me.shop THEN
        PERFORM korvanta.denied(collection);
    END IF;
    IF since IS NULL OR since < 0 OR lim IS NULL OR lim < 0 OR lim > 1000
            OR (after_version IS NULL) <> (after_id IS NULL) THEN
        PERFORM korvanta.bad_request('Bad changed-documents request');
    END IF;
    RETURN QUERY SELECT d.path::text, d.body, d.version, korvanta.iso(d.updated_at)
        FROM korvanta.documents d
        WHERE d.parent = collection AND d.shop IN (me.shop, '') AND d.version > since
            AND (after_version IS NULL
                 OR (d.version, d.id) > (after_version, after_id COLLATE "C"))
        ORDER BY d.version, d.id
        LIMIT lim;
    RETURN QUERY SELECT ''::text, '{}'::jsonb, st.head, korvanta.iso(clock_timestamp())
        FROM korvanta.state st;
END
$$;

GRANT EXECUTE ON FUNCTION korvanta.changed_in(text, bigint, bigint, text, integer) TO korvanta_till;

RESET ROLE;
